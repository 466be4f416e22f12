/*
 * Runs the launch steps for folder watchers and external servers against fakes, then checks what
 * was attempted, what reached the session log and what was queued for telemetry. The shared rule
 * is that one failure is reported and the remaining items are still tried. Servers from the file
 * and servers from plugins go through the same FakeServers, whose registered and connected lists
 * show how far each one got.
 */
#include "startup/background_tasks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/fakes.h"
#include "support/temp_dir.h"
#include "telemetry/telemetry_client.h"

namespace {

using app_test::FakePlugins;
using app_test::FakeServers;
using app_test::session_log;

TEST(AutoWatchers, AFolderThatCannotBeWatchedDoesNotStopTheOthers) {
    std::vector<std::string> asked;
    lumora::app::start_auto_watchers(
        [&](const std::string& folder) -> core::Result<void> {
            // Recorded before the failure is returned, so asked lists both folders only if the
            // loop carries on after /gone.
            asked.push_back(folder);
            if (folder == "/gone") return core::fail("No such file or directory");
            return {};
        },
        {"/gone", "/home/ana/Docs"});
    EXPECT_EQ(asked, (std::vector<std::string>{"/gone", "/home/ana/Docs"}));
    const auto log = session_log();
    EXPECT_NE(log.find("Failed to start watcher for /gone: No such file or directory"), std::string::npos);
    EXPECT_NE(log.find("Auto-started watcher for: /home/ana/Docs"), std::string::npos);
}

TEST(ExternalServersAtLaunch, PluginsAndFileServersConnectAndFailuresAreReported) {
    FakeServers servers;
    // The first flag decides whether a server is registered and the second whether it is connected
    // at launch: files gets both, manual is only registered, and off gets neither although its
    // second flag is set.
    servers.file_servers = {{"files", true, true}, {"manual", true, false}, {"off", false, true}};
    // The 300 filler characters push the message well past the 200 characters that the telemetry
    // reason may hold.
    servers.failing["github-mcp-server"] = "Failed to spawn process for server 'github-mcp-server': " + std::string(300, 'x');
    FakePlugins plugins;
    plugins.enabled = {"github-mcp-server", "broken"};
    plugins.outcomes["broken"] = {lumora::app::PluginLauncher::Registration::Failure::Build, "Plugin not installed"};
    lumora::telemetry::TelemetryOptions options;
    // The test reads the client's queue directly, so no backend has to answer at this address.
    options.backend_url = "http://127.0.0.1:1";
    lumora::telemetry::TelemetryClient telemetry(options, nullptr);

    lumora::app::connect_external_servers_at_startup(servers, &plugins, &telemetry);

    EXPECT_EQ(servers.connected, std::vector<std::string>{"files"});
    EXPECT_EQ(servers.registered, (std::vector<std::string>{"files", "manual", "github-mcp-server"}));
    auto events = telemetry.queued_events();
    // Only the failed connection becomes an event; broken fails earlier, while its config is
    // built, and shows up in the log alone.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_type, "mcp_connection_error");
    EXPECT_EQ(events[0].properties["server"], "github-mcp-server");
    EXPECT_EQ(events[0].properties["source"], "auto_connect");
    EXPECT_EQ(events[0].properties["reason"].get<std::string>().size(), 200u);
    const auto log = session_log();
    EXPECT_NE(log.find("Failed to build config for plugin 'broken': Plugin not installed"), std::string::npos);
    EXPECT_NE(log.find("Auto-connected external server: files"), std::string::npos);
    // The two attempts are files and github-mcp-server. Neither manual, which is not connected at
    // launch, nor broken, which never got a config, is counted.
    EXPECT_NE(log.find("External MCP servers: 2 attempted, 1 connected"), std::string::npos);
}

TEST(ExternalServersAtLaunch, NothingToConnectLogsNoSummary) {
    FakeServers servers;
    servers.file_servers = {{"manual", true, false}};
    lumora::app::connect_external_servers_at_startup(servers, nullptr, nullptr);
    EXPECT_TRUE(servers.connected.empty());
    // This check for absence needs a session log without the summary line that the test above
    // produces.
    EXPECT_EQ(session_log().find("External MCP servers:"), std::string::npos);
}

TEST(ExternalServersAtLaunch, AnUnreadableFileStillLetsPluginsConnect) {
    FakeServers servers;
    // The load error concerns the file's servers only; plugins come from their own source and are
    // still connected.
    servers.load_error = "Configuration error: Failed to parse external_servers.json: expected value";
    FakePlugins plugins;
    plugins.enabled = {"p"};
    lumora::app::connect_external_servers_at_startup(servers, &plugins, nullptr);
    EXPECT_EQ(servers.connected, std::vector<std::string>{"p"});
    EXPECT_NE(session_log().find("Failed to load external servers config: Configuration error"), std::string::npos);
}

}  // namespace
