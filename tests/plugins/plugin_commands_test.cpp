/*
 * Exercises the plugin commands by name, comparing the values and error texts a caller receives.
 * Each test hands a freshly made PluginManager to use, which wires it and the recording sink into
 * the command context; after that the inherited helpers value and error run a command and return
 * its success value or its error text. The tests depend on that order, since a command run before
 * use would find no manager in the context.
 */
#include <nlohmann/json.hpp>

#include "commands_fixture.h"
#include "plugins_fixture.h"
#include "support/recording_event_sink.h"

namespace {

using namespace plugins_test;

class PluginCommandsTest : public commands_test::CommandsFixture, protected ManagerFixture {
protected:
    // The fixture keeps ownership and the context receives the bare pointer, so the manager has to
    // stay in this member for as long as commands run.
    void use(std::unique_ptr<PluginManager> made) {
        manager = std::move(made);
        context.plugins = manager.get();
        context.events = &sink;
    }
    std::unique_ptr<PluginManager> manager;
    testing_support::RecordingEventSink sink;
};

TEST_F(PluginCommandsTest, ARemotePluginFromListingToUninstall) {
    use(make());
    auto listing = value("list_plugin_catalog");
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0]["id"], "github-mcp-server");
    EXPECT_EQ(listing[0]["is_installed"], false);

    const core::Json id = {{"id", "github-mcp-server"}};
    EXPECT_EQ(value("install_plugin", id), nullptr);
    EXPECT_EQ(error("install_plugin", id), "Plugin 'github-mcp-server' is already installed");
    // Installing asks for no token; the missing variable is reported at enabling, so
    // configure_plugin has to come between the two.
    EXPECT_EQ(error("enable_plugin", id),
              "Missing required environment variable 'GITHUB_PERSONAL_ACCESS_TOKEN' for plugin 'github-mcp-server'");
    EXPECT_EQ(value("configure_plugin",
                    {{"id", "github-mcp-server"}, {"envConfig", {{"GITHUB_PERSONAL_ACCESS_TOKEN", "ghp_x"}}}}),
              nullptr);
    listing = value("list_plugin_catalog");
    // The listing shows a mask in place of the stored token ghp_x, so the clear value does not
    // come back to the caller.
    EXPECT_EQ(listing[0]["required_env"][0]["current_value"], "********");
    EXPECT_EQ(listing[0]["installed_version"], "remote");

    EXPECT_EQ(value("enable_plugin", id), nullptr);
    EXPECT_EQ(value("list_plugin_catalog")[0]["is_enabled"], true);
    EXPECT_EQ(host->registered.at("github").remote_url, "https://127.0.0.1:9/mcp/");
    EXPECT_EQ(value("disable_plugin", id), nullptr);
    EXPECT_FALSE(host->registered.contains("github"));
    EXPECT_EQ(value("uninstall_plugin", id), nullptr);
    EXPECT_EQ(value("list_plugin_catalog")[0]["is_installed"], false);
    // A remote plugin has nothing to download, hence no progress event over the whole cycle.
    EXPECT_TRUE(sink.named("plugin-install-progress").empty());
}

TEST_F(PluginCommandsTest, ArgumentsAndMissingStateAreReported) {
    use(make());
    EXPECT_NE(error("install_plugin", core::Json::object()).find("invalid args `id` for command `install_plugin`"),
              std::string::npos);
    // The value 1 is a number where a string is expected; the check asks just that the message
    // names the offending field.
    EXPECT_NE(error("configure_plugin", {{"id", "github-mcp-server"}, {"envConfig", {{"A", 1}}}}).find("envConfig"),
              std::string::npos);
    EXPECT_EQ(error("enable_plugin", {{"id", "nope"}}), "Plugin 'nope' not found in catalog");
    // The manager itself still exists in the fixture; clearing the context pointer is enough to
    // make the command report unmanaged state.
    context.plugins = nullptr;
    EXPECT_EQ(error("list_plugin_catalog"),
              "state not managed for field `plugins` on command `list_plugin_catalog`. You must call `.manage()` "
              "before using this command");
}

TEST_F(PluginCommandsTest, ArchiveInstallationReportsItsProgress) {
    write_archive(downloads.served / "t.tar.gz", ArchiveType::TarGz, {file_item("tool-server", "bin")});
    // The digest is computed from the archive on disk, so the archive has to be written first.
    catalogue = {archive_spec("tool", "t.tar.gz", file_sha256(downloads.served / "t.tar.gz"), ArchiveType::TarGz)};
    use(make());
    EXPECT_EQ(value("install_plugin", {{"id", "tool"}}), nullptr);
    const auto events = sink.named("plugin-install-progress");
    ASSERT_EQ(events.size(), 1u);
    const auto size = fs::file_size(downloads.served / "t.tar.gz");
    // Comparing dumped text also fixes the key order and the number forms: 100.0 prints with its
    // decimal part, whereas an integer 100 would not.
    EXPECT_EQ(events[0].payload.dump(),
              nlohmann::ordered_json({{"plugin_id", "tool"}, {"percentage", 100.0}, {"downloaded_bytes", size},
                                      {"total_bytes", size}})
                  .dump());
}

}  // namespace
