/*
 * Checks the JSON listing of the plugin catalogue, the server settings built from an installed
 * plugin and the expansion of the home placeholder. Tests that need a manager get it from the
 * fixture, and one replaces the fixture's catalogue before creating it. State then builds up in
 * order: install, configure, and only then read the listing or the settings.
 */
#include <nlohmann/json.hpp>

#include "plugins/plugin_error.h"
#include "plugins_fixture.h"

namespace {

using namespace plugins_test;

class PluginCatalogTest : public ::testing::Test, protected ManagerFixture {};

TEST_F(PluginCatalogTest, NothingInstalledListsTheGitHubEntry) {
    auto manager = make();
    // Parsed again as ordered_json, which keeps keys in the order of the text; plain json would
    // sort them and hide a change of order.
    const auto listing = nlohmann::ordered_json::parse(manager->list_plugin_catalog().dump());
    const auto expected = nlohmann::ordered_json::parse(R"([{
        "id": "github-mcp-server", "name": "GitHub",
        "description": "Gestión de repositorios, issues, PRs, actions y code review en GitHub.",
        "version": "remote", "author": "GitHub", "repository": "https://127.0.0.1:9/github/github-mcp-server",
        "availability": "available", "can_install": true,
        "required_env": [{"key": "GITHUB_PERSONAL_ACCESS_TOKEN", "label": "Token de acceso personal de GitHub",
            "description": "Crear en https://127.0.0.1:9/settings/tokens con permisos repo, read:packages, read:org",
            "required": true, "secret": true, "default_value": null, "current_value": null}],
        "is_installed": false, "is_enabled": false, "installed_version": null}])");
    EXPECT_EQ(listing, expected);
    EXPECT_EQ(listing.dump(), expected.dump());  // key order too
    EXPECT_EQ(current_platform(), "linux-x86_64");
}

TEST_F(PluginCatalogTest, StoredValuesAreListedWithSecretsMasked) {
    auto spec = remote_spec();
    // Neither required nor secret, with a default, so the listing can show a stored value and the
    // default side by side.
    spec.required_env.push_back(EnvVarSpec{"ORG", "Organización", "", false, false, std::string("acme")});
    catalogue = {spec};
    auto manager = make();
    ASSERT_TRUE(manager->install_plugin("github-mcp-server", {}, core::CancellationToken::never()));
    ASSERT_TRUE(manager->configure_plugin("github-mcp-server", {{"GITHUB_PERSONAL_ACCESS_TOKEN", "tok"}, {"ORG", ""}}));
    const auto item = manager->list_plugin_catalog()[0];
    EXPECT_EQ(item["is_installed"], true);
    EXPECT_EQ(item["installed_version"], "remote");
    // Three stored characters come back as eight asterisks, so the mask does not give away the
    // length.
    EXPECT_EQ(item["required_env"][0]["current_value"], "********");
    EXPECT_EQ(item["required_env"][1]["current_value"], "");  // empty, not null
    EXPECT_EQ(item["required_env"][1]["default_value"], "acme");
}

TEST_F(PluginCatalogTest, WhichEntriesCanBeInstalled) {
    auto no_platform = archive_spec("a", "u", std::string(64, 'a'), ArchiveType::Zip);
    // Leaves a binary for Windows only, while current_platform() is linux-x86_64.
    no_platform.binaries.clear();
    no_platform.binaries["windows-x86_64"] = PlatformBinary{"u", "t.exe", std::string(64, 'a'), std::nullopt};
    // Differs from "q" below only in its id and the coming_soon flag, so the flag is what blocks
    // the installation.
    auto soon = python_spec("p", {"pkg==1.0"});
    soon.coming_soon = true;
    const std::vector<PluginSpec> entries{no_platform, archive_spec("b", "u", std::string(64, 'a'), ArchiveType::Zip),
                                          soon, python_spec("q", {"pkg==1.0"})};
    const auto listing = catalog_listing(entries, {});
    EXPECT_EQ(listing[0]["can_install"], false);
    EXPECT_EQ(listing[1]["can_install"], true);
    EXPECT_EQ(listing[2]["can_install"], false);
    EXPECT_EQ(listing[2]["availability"], "coming_soon");
    EXPECT_EQ(listing[3]["can_install"], true);
}

// Walks through the refusals in turn: not installed, not in the catalogue, required variable not
// set.
TEST_F(PluginCatalogTest, ServerSettingsOfAnInstalledPlugin) {
    auto manager = make();
    auto missing = manager->build_server_config("github-mcp-server");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Plugin 'github-mcp-server' is not installed");
    EXPECT_EQ(manager->build_server_config("nope").error().message(), "Plugin 'nope' not found in catalog");
    ASSERT_TRUE(manager->install_plugin("github-mcp-server", {}, core::CancellationToken::never()));
    EXPECT_EQ(manager->build_server_config("github-mcp-server").error().message(),
              "Missing required environment variable 'GITHUB_PERSONAL_ACCESS_TOKEN' for plugin 'github-mcp-server'");
    // An empty value is enough: the required variable has to be stored, not filled in.
    ASSERT_TRUE(manager->configure_plugin("github-mcp-server", {{"GITHUB_PERSONAL_ACCESS_TOKEN", ""}}));
    auto config = manager->build_server_config("github-mcp-server");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->name, "github");
    // A remote plugin starts no process, so the command and arguments stay empty and remote_url is
    // used. bearer_env holds the name of the variable; its value is in env.
    EXPECT_EQ(config->command, "");
    EXPECT_TRUE(config->args.empty());
    EXPECT_EQ(config->env.at("GITHUB_PERSONAL_ACCESS_TOKEN"), "");
    EXPECT_EQ(config->remote_url, "https://127.0.0.1:9/mcp/");
    EXPECT_EQ(config->bearer_env, "GITHUB_PERSONAL_ACCESS_TOKEN");
    EXPECT_TRUE(config->enabled);
    EXPECT_TRUE(config->auto_connect);
    EXPECT_FALSE(config->allowed_tools);
}

TEST(PluginCatalogHome, HomeIsExpandedEverywhereWithoutRescanning) {
    // The value is inserted as it is, and the double slash is not collapsed.
    EXPECT_EQ(expand_home("{HOME}/mid/{HOME}", "/home/ana"), "/home/ana/mid//home/ana");
    EXPECT_EQ(expand_home("{HOME}/mid/{HOME}", ""), "/mid/");
    // The inserted value contains the placeholder itself. Scanning the result again would give
    // "{HOME}xx" and keep growing.
    EXPECT_EQ(expand_home("{HOME}", "{HOME}x"), "{HOME}x");
    EXPECT_EQ(expand_home("plain", "/h"), "plain");
}

}  // namespace
