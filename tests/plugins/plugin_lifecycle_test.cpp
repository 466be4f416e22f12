/*
 * Follows a plugin after installation: enabling registers its server with the fake host, disabling
 * removes it, configuring registers it anew if enabled, and uninstalling clears folder, entry and
 * package. The tests read three places that have to agree: the host's registered servers, the
 * installed entry's enabled flag and the reports gathered by recorder. installed_with_token
 * prepares the usual starting point, installed and configured but disabled. The last tests plant
 * odd ids and links to see that removal stays inside the plugins folder.
 */
#include <nlohmann/json.hpp>

#include "plugins/plugin_error.h"
#include "plugins_fixture.h"

namespace {

using namespace plugins_test;
using testing_support::read_file;
using testing_support::write_file;

constexpr const char* kId = "github-mcp-server";
constexpr const char* kTokenKey = "GITHUB_PERSONAL_ACCESS_TOKEN";

// A report copied into owned strings, because the callback receives views that need not outlive
// the call.
struct Report {
    std::string server, source, reason;
};

class PluginLifecycleTest : public ::testing::Test, protected ManagerFixture {
protected:
    // The limit is the time a registration may take. Checks here use EXPECT, since ASSERT returns
    // without a value and cannot stand in a function that returns one.
    std::unique_ptr<PluginManager> installed_with_token(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        auto manager = make(limit);
        EXPECT_TRUE(manager->install_plugin(kId, {}, core::CancellationToken::never()));
        EXPECT_TRUE(manager->configure_plugin(kId, {{kTokenKey, "tok"}}));
        return manager;
    }
    // The returned callback writes to this fixture, so it must not be called after the test has
    // ended.
    ConnectionErrorReport recorder() {
        return [this](std::string_view server, std::string_view source, std::string_view reason) {
            reports.push_back({std::string(server), std::string(source), std::string(reason)});
        };
    }
    std::vector<Report> reports;
};

TEST_F(PluginLifecycleTest, EnableRegistersTheServerThenMarksThePluginEnabled) {
    auto manager = make();
    // Refusals come in a fixed order: unknown to the catalogue, then not installed, then a
    // required variable missing. Each one is met here by mending the one before.
    EXPECT_EQ(manager->enable_plugin("nope", recorder()).error().message(), "Plugin 'nope' not found in catalog");
    EXPECT_EQ(manager->enable_plugin(kId, recorder()).error().message(), "Plugin 'github-mcp-server' is not installed");
    ASSERT_TRUE(manager->install_plugin(kId, {}, core::CancellationToken::never()));
    EXPECT_EQ(manager->enable_plugin(kId, recorder()).error().message(),
              "Missing required environment variable 'GITHUB_PERSONAL_ACCESS_TOKEN' for plugin 'github-mcp-server'");
    // These refusals come before any contact with the host, so nothing was added, and they go back
    // to the caller without a connection report.
    EXPECT_TRUE(host->added.empty());
    EXPECT_TRUE(reports.empty());

    ASSERT_TRUE(manager->configure_plugin(kId, {{kTokenKey, "tok"}}));
    ASSERT_TRUE(manager->enable_plugin(kId, recorder()));
    ASSERT_EQ(host->registered.size(), 1u);
    EXPECT_EQ(host->registered.at("github").env.at(kTokenKey), "tok");
    EXPECT_TRUE(manager->get_installed(kId)->enabled);
    EXPECT_EQ(manager->enabled_plugins().size(), 1u);
    // Enabling again replaces the one server.
    ASSERT_TRUE(manager->enable_plugin(kId, recorder()));
    // Servers are kept by name, so the second registration takes the place of the first, while the
    // log of added servers counts both.
    EXPECT_EQ(host->registered.size(), 1u);
    EXPECT_EQ(host->added.size(), 2u);
}

TEST_F(PluginLifecycleTest, ARefusedOrTimedOutRegistrationIsRemovedAndReported) {
    // A limit of 200 milliseconds lets the hanging case end quickly; the expected texts still name
    // 15 seconds, the default.
    auto manager = installed_with_token(std::chrono::milliseconds(200));
    host->mode = FakeServerHost::Mode::Fail;
    auto refused = manager->enable_plugin(kId, recorder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Failed to register server: Configuration error: Maximum of 10 external servers reached");
    // After a refusal the server must not stay behind in the registry, and the enabled flag must
    // remain false, or the next start would take up the plugin again.
    EXPECT_FALSE(host->registered.contains("github"));
    EXPECT_FALSE(manager->get_installed(kId)->enabled);

    // The host now gives no answer, so enabling has to end through the limit.
    host->mode = FakeServerHost::Mode::Hang;
    auto timed_out = manager->enable_plugin(kId, recorder());
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message(),
              "Timeout: el servidor no respondió en 15 segundos. Verifica que el plugin es compatible.");
    EXPECT_FALSE(host->registered.contains("github"));
    EXPECT_FALSE(manager->get_installed(kId)->enabled);
    // One report for each failed attempt, in order.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].server, "github");
    EXPECT_EQ(reports[0].source, "enable_plugin");
    // The report carries the host's bare reason; the words Failed to register server are added
    // only for the caller.
    EXPECT_EQ(reports[0].reason, "Configuration error: Maximum of 10 external servers reached");
    EXPECT_EQ(reports[1].reason, "timeout after 15s");
}

TEST_F(PluginLifecycleTest, DisableRemovesOnlyTheServerOfAnInstalledPlugin) {
    auto manager = make();
    // A server the user registered by hand under the same name is not the plugin's to remove.
    PluginServerConfig by_hand;
    by_hand.name = "github";
    // Placed in the host's map directly, so it belongs to no plugin although it shares the name
    // github.
    host->registered["github"] = by_hand;
    auto not_installed = manager->disable_plugin(kId);
    ASSERT_FALSE(not_installed);
    EXPECT_EQ(not_installed.error().message(), "Plugin 'github-mcp-server' is not installed");
    EXPECT_TRUE(host->registered.contains("github"));
    EXPECT_EQ(manager->disable_plugin("nope").error().message(), "Plugin 'nope' not found in catalog");
    // No removal was even requested, which is stronger than finding the server still present.
    EXPECT_TRUE(host->removed.empty());

    // Takes the hand-made server away, so that the checks below speak of the plugin's own.
    host->registered.clear();
    ASSERT_TRUE(manager->install_plugin(kId, {}, core::CancellationToken::never()));
    ASSERT_TRUE(manager->configure_plugin(kId, {{kTokenKey, "tok"}}));
    ASSERT_TRUE(manager->enable_plugin(kId));
    ASSERT_TRUE(manager->disable_plugin(kId));
    EXPECT_FALSE(host->registered.contains("github"));
    EXPECT_FALSE(manager->get_installed(kId)->enabled);
    // An enabled plugin whose server is not registered (its start-up registration failed) still disables.
    ASSERT_TRUE(manager->set_enabled(kId, true));
    ASSERT_TRUE(manager->disable_plugin(kId));
    EXPECT_FALSE(manager->get_installed(kId)->enabled);
}

TEST_F(PluginLifecycleTest, ConfigureKeepsMaskedSecretsAndReRegistersAnEnabledPlugin) {
    auto manager = installed_with_token();
    // Eight asterisks stand for a value the user did not change: the stored tok is kept while
    // OTHER is set as given.
    ASSERT_TRUE(manager->configure_plugin(kId, {{kTokenKey, "********"}, {"OTHER", "v"}}));
    EXPECT_EQ(manager->get_installed(kId)->env_config.at(kTokenKey), "tok");
    EXPECT_TRUE(host->added.empty());  // disabled: the registry is untouched

    ASSERT_TRUE(manager->enable_plugin(kId));
    // The new settings replace the whole set instead of being merged into it. OTHER is not sent
    // this time, so it disappears, and the enabled plugin's server is registered again with the
    // new token.
    ASSERT_TRUE(manager->configure_plugin(kId, {{kTokenKey, "new-token"}}));
    EXPECT_EQ(host->registered.at("github").env.at(kTokenKey), "new-token");
    EXPECT_FALSE(host->registered.at("github").env.contains("OTHER"));
    EXPECT_TRUE(manager->get_installed(kId)->enabled);

    // An empty set drops the required token. The server can no longer be built, so besides
    // returning the error the manager disables the plugin and removes its server, rather than
    // leave it running with old settings.
    auto emptied = manager->configure_plugin(kId, {});
    ASSERT_FALSE(emptied);
    EXPECT_EQ(emptied.error().message(),
              "Missing required environment variable 'GITHUB_PERSONAL_ACCESS_TOKEN' for plugin 'github-mcp-server'");
    EXPECT_FALSE(manager->get_installed(kId)->enabled);
    EXPECT_FALSE(host->registered.contains("github"));
    EXPECT_EQ(manager->configure_plugin("nope", {}).error().message(), "Plugin 'nope' is not installed");
}

TEST_F(PluginLifecycleTest, WithoutARegistryEnablingSaysSoInSpanish) {
    // Has to be set before the manager is made, as the host is handed over then.
    with_host = false;
    auto manager = installed_with_token();
    auto refused = manager->enable_plugin(kId);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(PluginError::ServersUnavailable));
    EXPECT_FALSE(manager->get_installed(kId)->enabled);
    // Disabling still succeeds without a registry, so a plugin is not stuck in its state for want
    // of one.
    EXPECT_TRUE(manager->disable_plugin(kId));
}

TEST_F(PluginLifecycleTest, UninstallRemovesTheFolderTheEntryAndThePackage) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    ASSERT_TRUE(write_file(bin / "uvx", "#!/bin/sh\nexit 0\n"));
    // Appends each call's arguments, so the calls can be compared in order. The second argument
    // decides the result: tool install exits with 0, and tool uninstall falls through to exit 1.
    ASSERT_TRUE(write_file(bin / "uv", "#!/bin/sh\necho \"$@\" >> \"$HOME/uv-calls\"\n[ \"$2\" = install ] && exit 0\nexit 1\n"));
    fs::permissions(bin / "uvx", fs::perms::owner_all);
    fs::permissions(bin / "uv", fs::perms::owner_all);
    environment["PATH"] = bin.string();
    environment["HOME"] = dir.path().string();
    catalogue = {remote_spec(), python_spec("py", {"mcp-files==1.4.2"})};
    auto manager = make();
    // The id is in the catalogue, but a catalogue entry alone gives nothing to uninstall.
    EXPECT_EQ(manager->uninstall_plugin(kId, core::CancellationToken::never()).error().message(),
              "Plugin 'github-mcp-server' is not installed");
    ASSERT_TRUE(manager->install_plugin("py", {}, core::CancellationToken::never()));
    // Nested content shows that the folder is removed with everything below it.
    fs::create_directories(manager->plugins_dir() / "py" / "inner");
    ASSERT_TRUE(write_file(manager->plugins_dir() / "py" / "inner" / "f", "x"));
    ASSERT_TRUE(manager->uninstall_plugin("py", core::CancellationToken::never()));  // uv failing does not matter
    // Removal names the package without its version: mcp-files==1.4.2 is installed, mcp-files is
    // uninstalled.
    EXPECT_EQ(read_file(dir / "uv-calls"), "tool install mcp-files==1.4.2\ntool uninstall mcp-files\n");
    EXPECT_FALSE(fs::exists(manager->plugins_dir() / "py"));
    EXPECT_FALSE(manager->get_installed("py"));
    // The entry must be gone from the saved file as well as from memory, otherwise the plugin
    // would return at the next load.
    EXPECT_FALSE(nlohmann::json::parse(read_file(state_path()))["plugins"].contains("py"));

    // An enabled remote plugin is disabled first; it has no folder.
    ASSERT_TRUE(manager->install_plugin(kId, {}, core::CancellationToken::never()));
    ASSERT_TRUE(manager->configure_plugin(kId, {{kTokenKey, "tok"}}));
    ASSERT_TRUE(manager->enable_plugin(kId));
    ASSERT_TRUE(manager->uninstall_plugin(kId, core::CancellationToken::never()));
    EXPECT_FALSE(host->registered.contains("github"));
}

// Ids read from the file that are not plain names never choose what is deleted.
TEST_F(PluginLifecycleTest, UninstallNeverDeletesOutsideThePluginsFolder) {
    // Joined to the plugins folder, the id .. would mean the folder above it, where this file and
    // the state file lie.
    ASSERT_TRUE(write_file(dir / "precious.txt", "keep"));
    ASSERT_TRUE(write_file(state_path(),
                           R"({"version":1,"plugins":{"..":{"id":"..","installed_version":"1","binary_path":"",)"
                           R"("enabled":false,"env_config":{},"installed_at":"t"},"gone":{"id":"gone",)"
                           R"("installed_version":"1","binary_path":"","enabled":true,"env_config":{},"installed_at":"t"}}})"));
    auto manager = make();
    ASSERT_TRUE(manager->load_state());
    // The entry is not enabled, so no server has to be removed first and the catalogue is not
    // needed. The call succeeds and leaves the files alone.
    ASSERT_TRUE(manager->uninstall_plugin("..", core::CancellationToken::never()));
    EXPECT_EQ(read_file(dir / "precious.txt"), "keep");
    EXPECT_TRUE(fs::exists(state_path()));
    // Enabled and no longer in the catalogue: refused, nothing removed.
    EXPECT_EQ(manager->uninstall_plugin("gone", core::CancellationToken::never()).error().message(),
              "Plugin 'gone' not found in catalog");
    // The entry survives the refusal, so the user does not lose the record of a plugin that could
    // not be disabled.
    EXPECT_TRUE(manager->get_installed("gone"));
}

// A link planted at the plugins folder never leads the removal to a folder of the plugin's name elsewhere.
TEST_F(PluginLifecycleTest, UninstallNeverFollowsALinkAtThePluginsFolder) {
    catalogue = {remote_spec(), python_spec("py", {"mcp-files==1.4.2"})};
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    ASSERT_TRUE(write_file(bin / "uvx", "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(write_file(bin / "uv", "#!/bin/sh\nexit 0\n"));
    fs::permissions(bin / "uvx", fs::perms::owner_all);
    fs::permissions(bin / "uv", fs::perms::owner_all);
    environment["PATH"] = bin.string();
    auto manager = make();
    // Installed the normal way, with scripts that succeed, so that the link is the one thing out
    // of order at the removal.
    ASSERT_TRUE(manager->install_plugin("py", {}, core::CancellationToken::never()));
    const fs::path outside = dir / "elsewhere";
    fs::create_directories(outside / "py");
    ASSERT_TRUE(write_file(outside / "py" / "keep.txt", "user"));
    // The real folder has to go first, because a link cannot be created under a name that is
    // taken. From here on the path plugins/py leads to elsewhere/py.
    fs::remove_all(manager->plugins_dir());
    fs::create_symlink(outside, manager->plugins_dir());
    // The removal is refused outright instead of reporting success, and the user's file behind the
    // link keeps its content.
    EXPECT_FALSE(manager->uninstall_plugin("py", core::CancellationToken::never()));
    EXPECT_EQ(read_file(outside / "py" / "keep.txt"), "user");
}

}  // namespace
