/*
 * Checks the plugin state file: which forms load, what a save writes, and what happens to content
 * that cannot be used. Tests mostly write a file by hand, load it with a new manager, make a
 * change to force a save, and read the result back as JSON or with a second manager. Secrets must
 * appear protected on disk and clear in memory. Unreadable files are moved aside under a new name,
 * which aside_files finds, while links and other planted entries are not.
 */
#include <nlohmann/json.hpp>

#include <thread>

#include "plugins/plugin_error.h"
#include "plugins_fixture.h"
#include "support/planted_entries.h"

namespace {

using namespace plugins_test;
using testing_support::read_file;
using testing_support::write_file;

// Distinctive enough to be searched for in the raw file, where it must not appear.
constexpr const char* kToken = "ghp_secret-token-value";

class PluginStateTest : public ::testing::Test, protected ManagerFixture {};

// Finds set-aside copies by the fixed start of their name, as the rest of the name is not known
// beforehand. The order follows the directory and is not defined.
std::vector<fs::path> aside_files(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("plugins_state.json.unreadable-")) out.push_back(entry.path());
    }
    return out;
}

TEST_F(PluginStateTest, MissingFileLoadsEmptyAndWritesNothing) {
    auto manager = make();
    ASSERT_TRUE(manager->load_state());
    EXPECT_TRUE(manager->enabled_plugins().empty());
    EXPECT_FALSE(manager->get_installed("github-mcp-server"));
    EXPECT_FALSE(fs::exists(state_path()));
    // A refused change must not create the file either, hence the second check on it below.
    auto refused = manager->set_enabled("github-mcp-server", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Plugin 'github-mcp-server' is not installed");
    EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(PluginStateTest, SecretValuesAreStoredProtectedAndComeBackClear) {
    auto manager = make();
    ASSERT_TRUE(manager->install_plugin("github-mcp-server", {}, core::CancellationToken::never()));
    // One value the catalogue marks as secret and one it does not know, to show that protection
    // goes by the catalogue entry.
    ASSERT_TRUE(manager->configure_plugin("github-mcp-server", {{"GITHUB_PERSONAL_ACCESS_TOKEN", kToken},
                                                                {"EXTRA", "plain"}}));
    const std::string text = read_file(state_path());
    // Searches the whole text, so a token left anywhere in the file would be found, not just one
    // in its proper field.
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    // Fixes the exact layout: no newline at the end, and further down an indent of two spaces.
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ((fs::status(state_path()).permissions() & fs::perms::others_read), fs::perms::none);
    // The ordered form keeps the keys as they stand in the file. The default JSON type sorts them
    // by name, which would make the order checks below meaningless.
    const auto stored = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(stored.begin().key(), "version");
    EXPECT_EQ(stored["version"], 1);
    const auto& entry = stored["plugins"]["github-mcp-server"];
    std::vector<std::string> keys;
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "installed_version", "binary_path", "enabled", "env_config",
                                              "installed_at"}));
    EXPECT_TRUE(lumora::config::DataProtector::is_protected(entry["env_config"]["GITHUB_PERSONAL_ACCESS_TOKEN"].get<std::string>()));
    EXPECT_EQ(entry["env_config"]["EXTRA"], "plain");  // not a secret of the catalogue entry
    EXPECT_TRUE(entry["installed_at"].get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(text.substr(0, 4), "{\n  ");

    // A second manager on the same folder shares nothing in memory with the first, so the clear
    // token can only come from opening the protected value in the file.
    auto reloaded = make();
    ASSERT_TRUE(reloaded->load_state());
    auto plugin = reloaded->get_installed("github-mcp-server");
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->env_config.at("GITHUB_PERSONAL_ACCESS_TOKEN"), kToken);
    EXPECT_EQ(plugin->installed_version, "remote");
    EXPECT_EQ(plugin->binary_path, "");
    EXPECT_FALSE(plugin->enabled);
}

// Forms of the file that load, and how they are written back.
TEST_F(PluginStateTest, AcceptedFileFormsLoadAndAreWrittenBackInObjectForm) {
    // An entry with a clear token and an extra key named unknown; neither may keep it from
    // loading.
    const std::string entry =
        R"({"id":"github-mcp-server","installed_version":"remote","binary_path":"","enabled":true,)"
        R"("env_config":{"GITHUB_PERSONAL_ACCESS_TOKEN":"old-clear"},"installed_at":"2025-01-02T03:04:05+00:00",)"
        R"("unknown":1})";
    // The version is expected to survive the save, so each case uses one other than the 1 that a
    // new file gets.
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t version;
    };
    const Case cases[] = {
        {"object with version 7 and an extra key", R"({"version":7,"other":[1],"plugins":{"github-mcp-server":)" + entry + "}}", 7},
        {"two-element array", R"([3,{"github-mcp-server":)" + entry + "}]", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(state_path(), c.text));
        auto manager = make();
        ASSERT_TRUE(manager->load_state());
        auto plugin = manager->get_installed("github-mcp-server");
        ASSERT_TRUE(plugin);
        EXPECT_EQ(plugin->env_config.at("GITHUB_PERSONAL_ACCESS_TOKEN"), "old-clear");
        // The enabled flag of the file is taken over on loading, without any call to enable the
        // plugin.
        ASSERT_EQ(manager->enabled_plugins().size(), 1u);
        ASSERT_TRUE(manager->set_enabled("github-mcp-server", true));  // the same value still writes
        const auto stored = nlohmann::json::parse(read_file(state_path()));
        // Both forms end as an object. The array [3, {...}] becomes an object whose version is 3:
        // the number is carried over, not reset.
        EXPECT_TRUE(stored.is_object());
        EXPECT_EQ(stored["version"], c.version);
        // A clear secret of an older file is protected by the next save.
        EXPECT_TRUE(lumora::config::DataProtector::is_protected(
            stored["plugins"]["github-mcp-server"]["env_config"]["GITHUB_PERSONAL_ACCESS_TOKEN"].get<std::string>()));
    }
}

// A file that cannot be read is reported, set aside, and never overwritten by the next save.
TEST_F(PluginStateTest, UnreadableFilesFailAndAreSetAside) {
    // A text that must not load, and the start of the error it gives.
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"no version", R"({"plugins":{}})", "JSON error: missing field `version`"},
        {"entry without enabled",
         R"({"version":1,"plugins":{"x":{"id":"x","installed_version":"1","binary_path":"","env_config":{},)"
         R"("installed_at":"t"}}})",
         "JSON error: missing field `enabled`"},
        {"number in env_config",
         R"({"version":1,"plugins":{"x":{"id":"x","installed_version":"1","binary_path":"","enabled":false,)"
         R"("env_config":{"A":1},"installed_at":"t"}}})",
         "JSON error: invalid type: integer `1`, expected a string"},
        {"duplicate top-level key", R"({"version":1,"version":2,"plugins":{}})", "JSON error: duplicate field `version`"},
        {"trailing text", R"({"version":1,"plugins":{}} x)", "JSON error: trailing characters"},
        {"not UTF-8", std::string("{\"version\":1,\"plugins\":{}}\xff"), "IO error: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies left by the case before would spoil the count of exactly one below.
        for (const auto& old : aside_files(dir.path())) fs::remove(old);
        ASSERT_TRUE(write_file(state_path(), c.text));
        auto manager = make();
        auto loaded = manager->load_state();
        ASSERT_FALSE(loaded);
        // Compares the start only, so that details after it, such as a position, do not matter.
        EXPECT_TRUE(loaded.error().message().starts_with(c.error)) << loaded.error().message();
        // The file was moved, not copied: its name is free again, and the content is found
        // unchanged under the new one.
        EXPECT_FALSE(fs::exists(state_path()));
        const auto aside = aside_files(dir.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(aside.front()), c.text);
        // The next change writes a fresh file; the set-aside copy stays.
        ASSERT_TRUE(manager->install_plugin("github-mcp-server", {}, core::CancellationToken::never()));
        EXPECT_EQ(read_file(aside.front()), c.text);
        EXPECT_TRUE(fs::exists(state_path()));
        // Leaves no state file behind, so each case begins with just the text it writes itself.
        fs::remove(state_path());
    }
}

// A protected value sealed under another key (a copied file) is kept as it was, used nowhere, and written back.
TEST_F(PluginStateTest, AProtectedValueThatCannotBeOpenedIsKeptVerbatim) {
    // A protector opened in another folder works with that folder's key, so the fixture's manager
    // recognises the value as protected but cannot open it.
    testing_support::TempDir other("lumora-other-key");
    const auto foreign = lumora::config::DataProtector::open_in(other.path())->protect(kToken);
    ASSERT_TRUE(write_file(state_path(),
                           R"({"version":1,"plugins":{"github-mcp-server":{"id":"github-mcp-server",)"
                           R"("installed_version":"remote","binary_path":"","enabled":false,"env_config":)"
                           R"({"GITHUB_PERSONAL_ACCESS_TOKEN":")" + foreign +
                               R"("},"installed_at":"2025-01-02T03:04:05+00:00"}}})"));
    auto manager = make();
    ASSERT_TRUE(manager->load_state());
    auto plugin = manager->get_installed("github-mcp-server");
    ASSERT_TRUE(plugin);
    // The value is left out instead of being handed over sealed, otherwise the server could be
    // given the protected text as its token.
    EXPECT_FALSE(plugin->env_config.contains("GITHUB_PERSONAL_ACCESS_TOKEN"));
    const auto listing = manager->list_plugin_catalog();
    // Null and not the mask: to the user the token counts as not set, and the build below calls it
    // missing for the same reason.
    EXPECT_TRUE(listing[0]["required_env"][0]["current_value"].is_null());
    auto config = manager->build_server_config("github-mcp-server");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(),
              "Missing required environment variable 'GITHUB_PERSONAL_ACCESS_TOKEN' for plugin 'github-mcp-server'");

    // The flag is false already, but the call still saves, which shows what a save makes of the
    // value that could not be opened.
    ASSERT_TRUE(manager->set_enabled("github-mcp-server", false));
    const auto stored = nlohmann::json::parse(read_file(state_path()));
    EXPECT_EQ(stored["plugins"]["github-mcp-server"]["env_config"]["GITHUB_PERSONAL_ACCESS_TOKEN"], foreign);
    // Sending back the mask keeps it too; a new value replaces it.
    ASSERT_TRUE(manager->configure_plugin("github-mcp-server", {{"GITHUB_PERSONAL_ACCESS_TOKEN", "********"}}));
    EXPECT_EQ(nlohmann::json::parse(read_file(state_path()))["plugins"]["github-mcp-server"]["env_config"]
                                                             ["GITHUB_PERSONAL_ACCESS_TOKEN"],
              foreign);
    // A new value ends the special treatment: it takes the place of the sealed text and is
    // readable again.
    ASSERT_TRUE(manager->configure_plugin("github-mcp-server", {{"GITHUB_PERSONAL_ACCESS_TOKEN", "new"}}));
    EXPECT_EQ(manager->get_installed("github-mcp-server")->env_config.at("GITHUB_PERSONAL_ACCESS_TOKEN"), "new");
}

// A plugin the catalogue no longer knows keeps its entry, with every value protected.
TEST_F(PluginStateTest, AnEntryOutsideTheCatalogueIsKeptWithEveryValueProtected) {
    // The id gone is not in the catalogue, and its one value is stored in clear.
    ASSERT_TRUE(write_file(state_path(),
                           R"({"version":1,"plugins":{"gone":{"id":"gone","installed_version":"1","binary_path":"/x",)"
                           R"("enabled":true,"env_config":{"PLAIN":"visible"},"installed_at":"t"}}})"));
    auto manager = make();
    ASSERT_TRUE(manager->load_state());
    // The listing is built from the catalogue, so the leftover entry does not appear in it
    // although it was loaded.
    EXPECT_EQ(manager->list_plugin_catalog().size(), 1u);
    auto config = manager->build_server_config("gone");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "Plugin 'gone' not found in catalog");
    // Installing another plugin saves the whole state, which also rewrites the entry of gone.
    ASSERT_TRUE(manager->install_plugin("github-mcp-server", {}, core::CancellationToken::never()));
    const std::string text = read_file(state_path());
    // Without a catalogue entry nothing tells which values are secret, so each is protected,
    // unlike EXTRA above, which a known plugin keeps in clear.
    EXPECT_EQ(text.find("visible"), std::string::npos);
    EXPECT_TRUE(manager->get_installed("gone"));
}

// Saves from many threads at once: the file always parses and ends with the newest state.
TEST_F(PluginStateTest, ConcurrentSavesLeaveTheNewestState) {
    auto manager = make();
    // The plugin stays disabled, so the changes below concern the state alone and no server is
    // registered.
    ASSERT_TRUE(manager->install_plugin("github-mcp-server", {}, core::CancellationToken::never()));
    std::vector<std::thread> threads;
    // Eight threads make 60 changes each, 480 in all. Each writes a different value: thread 3 at
    // step 7 writes 307, and as the step stays below 100 no two threads meet on the same number.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&manager, t] {
            for (int i = 0; i < 60; ++i) {
                (void)manager->configure_plugin("github-mcp-server", {{"V", std::to_string(t * 100 + i)}});
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Which thread comes last is left open. What counts is that file and memory agree: if an older
    // save could land after a newer one, the reloaded value would differ from this one.
    const auto last = manager->get_installed("github-mcp-server")->env_config.at("V");
    auto reloaded = make();
    ASSERT_TRUE(reloaded->load_state());
    EXPECT_EQ(reloaded->get_installed("github-mcp-server")->env_config.at("V"), last);
}

}  // namespace

namespace {

// What is planted at the state file's name is never read through nor blocked on; it is not set aside either (it
// holds no state of ours), and the next change replaces it with a file of our own.
TEST_F(PluginStateTest, WhatIsPlantedAtTheStateFileIsNeitherFollowedNorSetAside) {
    // Stands for content elsewhere that a planted entry can lead to; it is restored before each
    // case and must be unchanged after it.
    const testing_support::Outside outside(dir / "elsewhere");
    for (const auto& c : testing_support::planted_cases()) {
        SCOPED_TRACE(c.label);
        outside.reset();
        testing_support::plant(state_path(), c.kind, outside);
        auto manager = make();
        // Loading has to fail, not hang or count as an empty state, whatever kind of entry is
        // found.
        EXPECT_FALSE(manager->load_state());
        EXPECT_TRUE(aside_files(dir.path()).empty());
        // A folder cannot be replaced by a file, so there the installation reports failure; in the
        // other cases saving succeeds.
        const bool replaceable = c.kind != testing_support::Planted::Folder;
        EXPECT_EQ(static_cast<bool>(manager->install_plugin("github-mcp-server", {}, core::CancellationToken::never())),
                  replaceable);
        // The new state must be a file in its own right: writing through a link would leave the
        // link in place and change what it points to.
        if (replaceable) EXPECT_TRUE(testing_support::is_plain_file(state_path()));
        EXPECT_TRUE(outside.untouched());
        // Clears the name for the next case, a planted folder included; remove_all deletes a link
        // itself and does not follow it.
        fs::remove_all(state_path());
    }
}

}  // namespace
