/*
 * Checks how enabled plugins come up at program start. The launcher wraps a shared manager: it
 * loads the state, names the enabled plugins and registers their servers one at a time, reporting
 * which stage failed. A second test builds the manager from a product folder alone and looks at
 * its paths and at what it writes.
 */
#include "plugins_fixture.h"
#include "startup/plugin_services.h"

namespace {

using namespace plugins_test;

// Does nothing and reports success, serving only to fill the servers argument; the registrations
// are observed in the fake host instead.
class NoLifecycle final : public lumora::app::ExternalServerLifecycle {
public:
    core::Result<void> load_config() override { return {}; }
    std::vector<std::string> auto_connect_candidates() override { return {}; }
    core::Result<void> connect_server(const std::string&) override { return {}; }
    void disconnect_all_external_servers(std::chrono::milliseconds) override {}
};

class PluginLauncherTest : public ::testing::Test, protected ManagerFixture {};

// Start-up registers each enabled plugin's server and tells a settings failure from a refused registration.
TEST_F(PluginLauncherTest, EnabledPluginsAreRegisteredAtStartUp) {
    std::shared_ptr<PluginManager> manager = make();
    ASSERT_TRUE(manager->install_plugin("github-mcp-server", {}, core::CancellationToken::never()));
    // Sets the stored flag without registering a server, which gives the state found at start-up:
    // enabled but not yet running. It also gets past the token check of enable_plugin.
    ASSERT_TRUE(manager->set_enabled("github-mcp-server", true));
    auto launcher = lumora::app::make_plugin_launcher(manager);
    ASSERT_TRUE(launcher->load_state());
    EXPECT_EQ(launcher->enabled_plugins(), std::vector<std::string>{"github-mcp-server"});
    NoLifecycle servers;
    using Failure = lumora::app::PluginLauncher::Registration::Failure;
    // The token is missing, so the configuration cannot be built and the host is not asked at all.
    auto missing = launcher->register_plugin_server("github-mcp-server", servers);
    EXPECT_EQ(missing.failure, Failure::Build);
    EXPECT_TRUE(host->added.empty());

    ASSERT_TRUE(manager->configure_plugin("github-mcp-server", {{"GITHUB_PERSONAL_ACCESS_TOKEN", "t"}}));
    EXPECT_EQ(launcher->register_plugin_server("github-mcp-server", servers).failure, Failure::None);
    EXPECT_TRUE(host->registered.contains("github"));
    // The settings are now complete, so the failure has to come from the host, and its text is
    // passed on unchanged.
    host->mode = FakeServerHost::Mode::Fail;
    auto refused = launcher->register_plugin_server("github-mcp-server", servers);
    EXPECT_EQ(refused.failure, Failure::Register);
    EXPECT_EQ(refused.error, host->failure_text);
}

// The manager the program creates lives in the product folder and creates nothing until a plugin changes.
TEST(PluginServices, TheStartUpManagerUsesTheProductFolder) {
    testing_support::TempDir product("lumora-product");
    auto manager = lumora::app::start_plugin_manager(lumora::app::PluginServiceInputs{.product_dir = product.path()});
    EXPECT_EQ(manager->state_file(), product.path() / "plugins_state.json");
    EXPECT_EQ(manager->plugins_dir(), product.path() / "plugins");
    EXPECT_EQ(manager->list_plugin_catalog().size(), 1u);
    // Creating the manager, asking for its paths and listing the catalogue leave the folder empty;
    // files appear with the first change.
    EXPECT_TRUE(fs::is_empty(product.path()));
    EXPECT_TRUE(manager->enable_plugin("github-mcp-server").error().message() ==
                "Plugin 'github-mcp-server' is not installed");
}

}  // namespace
