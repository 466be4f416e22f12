// The update and uninstall commands as the page calls them: the update check follows the developer mode's
// channel, an installation reports its progress as window events and restarts the program; the uninstall empties
// a populated profile and removes its folder, then ends the program.
#include <atomic>

#include "auth/microsoft_auth_client.h"
#include "auth/token_store.h"
#include "file_commands_fixture.h"
#include "support/http_test_server.h"
#include "updates/test_signer.h"
#include "updates/update_manifest.h"
#include "updates/updater.h"

namespace commands_test {
namespace {

using testing_support::HttpTestServer;
using testing_support::ScriptedResponse;

// `context.updates` stays unset until a test calls `use_updater()`, which lets the first test see
// the commands without an updater. Restart and quit are replaced by counters, since the real ones
// would end the test process; they are atomic in case a callback runs on another thread.
class UpdateCommandsTest : public FileCommandsFixture {
protected:
    void SetUp() override {
        context.restart_program = [this] { ++restarts; };
        context.quit_program = [this] { ++quits; };
    }

    // Version 1.1.0 is taken as running, and its program file lies inside the user's install
    // folder. The file is written with "old" so that a test can see it replaced.
    void use_updater() {
        lumora::updates::UpdateSettings s;
        s.stable_manifest_url = server.url("/latest.json");
        s.beta_manifest_url = server.url("/latest-beta.json");
        s.public_key = signer.public_key_file();
        s.running_version = "1.1.0";
        s.program_path = install.path() / "bin/lumora";
        s.user_install_dir = install.path();
        ASSERT_TRUE(testing_support::write_file(s.program_path, "old"));
        context.updates = std::make_shared<lumora::updates::UpdateService>(lumora::updates::Updater(s));
    }
    // Publishes a manifest at `path` with the signature of `package` under this platform's key.
    // Both channels share the `/lumora` download, so the channel to be installed must be published
    // last: its signature has to match the bytes served there.
    void publish(const char* path, const std::string& version, const std::string& package) {
        core::Json doc = {{"version", version}};
        doc["platforms"][std::string(lumora::updates::this_platform_key())] = {
            {"url", server.url("/lumora")}, {"signature", signer.sign(package)}};
        server.route("GET", path, ScriptedResponse::json(doc.dump()));
        server.route("GET", "/lumora", ScriptedResponse::text(package));
    }

    HttpTestServer server;
    updates_testing::TestSigner signer;
    testing_support::TempDir install{"lumora-install"};
    std::atomic<int> restarts = 0;
    std::atomic<int> quits = 0;
};

TEST_F(UpdateCommandsTest, WithoutTheUpdaterTheCommandsAnswerStateNotManaged) {
    EXPECT_EQ(error("check_for_update"), lumora::commands::state_not_managed("pending_update", "check_for_update"));
    EXPECT_EQ(error("install_update"), lumora::commands::state_not_managed("pending_update", "install_update"));
}

TEST_F(UpdateCommandsTest, DeveloperModeFollowsTheBetaChannelAndAnInstallRestarts) {
    use_updater();
    publish("/latest.json", "1.1.0", "stable");
    publish("/latest-beta.json", "1.2.0-beta.1", "beta program");
    // The stable channel offers 1.1.0, the version already running, so there is no update. With
    // developer mode on, the same command reads the beta manifest and finds 1.2.0-beta.1; `body`
    // is null because the manifest has no notes.
    EXPECT_TRUE(value("check_for_update").is_null());
    config.developer_mode = true;
    EXPECT_EQ(value("check_for_update").dump(), R"({"version":"1.2.0-beta.1","body":null})");

    // Takes no version: it installs what the check before it found.
    EXPECT_TRUE(value("install_update").is_null());
    EXPECT_EQ(testing_support::read_file(install.path() / "bin/lumora"), "beta program");
    EXPECT_EQ(restarts, 1);
    const auto progress = sink.named("update-progress");
    ASSERT_FALSE(progress.empty());
    // "beta program" is 12 bytes long and arrives here in one chunk, so both lengths are 12.
    EXPECT_EQ(progress[0].payload.dump(), R"({"chunk_length":12,"content_length":12})");
    // The install used up the pending update. A second one fails and must not restart the program
    // again.
    EXPECT_EQ(error("install_update"), "No pending update");
    EXPECT_EQ(restarts, 1);
}

// Fills each place that holds user data first: database rows, the saved configuration, stored
// tokens and a model file. An uninstall that passed one over would otherwise go unnoticed.
TEST_F(UpdateCommandsTest, UninstallLeavesNothingOfAPopulatedProfile) {
    const auto product = folders.app_data_dir().value();
    add_file("/data/a.txt", "/data", "txt", 1);
    run("INSERT INTO chat_threads (title, created_at, updated_at) VALUES ('Hilo', 1, 1)");
    config.folders = {{.path = "/data", .name = "Datos"}};
    ASSERT_TRUE(lumora::config::save_app_config(folders, config));
    const auto tokens = lumora::auth::TokenStore::for_folders(folders);
    ASSERT_TRUE(tokens.save_stored_tokens(lumora::auth::sign_in_service_name, {.access_token = "secreto"}));
    ASSERT_TRUE(testing_support::write_file(product / "models/mobilenet_v3_small.onnx", "m"));
    environment["HOME"] = home.path().native();

    EXPECT_TRUE(value("uninstall_app").is_null());
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(std::filesystem::exists(product));
    // The rows are counted besides checking the folder because the open database still answers
    // queries after the folder is gone. The configuration in memory has to be emptied too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_threads"), 0);
    EXPECT_TRUE(config.folders.empty());
}

}  // namespace
}  // namespace commands_test
