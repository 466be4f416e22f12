// A plugin enabled through the program's own wiring: the plugin manager registers its remote server with the real
// registry, which connects to the reference server over HTTP and offers its tools; disabling takes them away.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/data_protector.h"
#include "config/endpoints.h"
#include "core/concurrency/concurrency_error.h"
#include "mcp_test_support.h"
#include "plugins/plugin_catalog.h"
#include "plugins/plugin_manager.h"
#include "startup/plugin_services.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora;
using namespace std::chrono_literals;

// Takes a new listing on each call and compares the exposed name exactly, so one helper shows both
// that the tool appears and that it goes away.
bool offers(const mcp::ExternalServerManager& registry, std::string_view name) {
    const auto tools = registry.list_external_tools();
    return std::any_of(tools.begin(), tools.end(), [&](const auto& tool) { return tool.name == name; });
}

TEST(PluginRegistry, AnEnabledRemotePluginOffersItsServersToolsUntilDisabled) {
    if (mcp_tests::node_path().empty() || mcp_tests::reference_server_script().empty()) {
        GTEST_SKIP() << "the reference server is not installed (scripts/bootstrap installs it)";
    }
    mcp_tests::HttpReferenceServer server;
    ASSERT_TRUE(server.ready()) << "the reference server did not start over HTTP";
    testing_support::TempDir product("lumora-plugin-registry");
    auto registry = std::make_shared<mcp::ExternalServerManager>(mcp_tests::options_in(product.path()));

    config::Endpoints endpoints;
    // Has to be set before the catalogue is built from endpoints. It points the GitHub plugin at
    // the local reference server, which is why that server's echo tool is expected as
    // ext_github_echo.
    endpoints.github_mcp_url = server.url();
    plugins::PluginManagerOptions options;
    options.data_dir = product.path();
    options.catalogue = plugins::builtin_plugin_catalog(endpoints);
    // The closure outlives this statement inside options, so it holds its own copy of the path.
    options.open_protector = [dir = product.path()] { return config::DataProtector::open_in(dir); };
    // The host works on the same registry the test holds, so what the manager registers can be
    // observed from outside it.
    options.servers = app::make_plugin_server_host(registry);
    plugins::PluginManager manager(std::move(options));

    const std::string id = "github-mcp-server";
    ASSERT_TRUE(manager.install_plugin(id, {}, core::CancellationToken::never()));
    ASSERT_TRUE(manager.configure_plugin(id, {{"GITHUB_PERSONAL_ACCESS_TOKEN", "token-of-the-test"}}));
    auto enabled = manager.enable_plugin(id);
    ASSERT_TRUE(enabled) << enabled.error().message();
    EXPECT_TRUE(offers(*registry, "ext_github_echo"));
    const auto listing = registry->list_servers();
    // Fatal, because the next line indexes listing[0].
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].status.text(), "connected");

    ASSERT_TRUE(manager.disable_plugin(id));
    // Both the tool and the server entry must be gone: a plugin that merely disconnected would
    // still leave its server in the listing.
    EXPECT_FALSE(offers(*registry, "ext_github_echo"));
    EXPECT_TRUE(registry->list_servers().empty());
}

TEST(PluginRegistry, ADeadlineAlreadyPastRegistersNothing) {
    testing_support::TempDir product("lumora-plugin-deadline");
    auto registry = std::make_shared<mcp::ExternalServerManager>(mcp_tests::options_in(product.path()));
    auto host = app::make_plugin_server_host(registry);
    plugins::PluginServerConfig config;
    config.name = "late";
    config.remote_url = "http://127.0.0.1:9/mcp";
    // The deadline lies one second in the past. Checking for TimedOut, and not just for failure,
    // tells an expired deadline apart from a connection that could not be made.
    const auto added = host->add_server(config, core::CancellationToken::never(),
                                        std::chrono::steady_clock::now() - 1s);
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().is(core::ConcurrencyError::TimedOut));
    // A refused registration must not leave a half-added server behind.
    EXPECT_TRUE(registry->list_servers().empty());
}

}  // namespace
