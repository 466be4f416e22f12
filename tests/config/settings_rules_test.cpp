// The small rules that go with the sections: tool permissions for a chat run, style lookups, integration
// consistency, the settings commands' limits, the effective voice settings and the indexing workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "config/app_config.h"
#include "config/config_error.h"

namespace lumora::config {
namespace {

std::vector<std::string> file_tools() { return {file_editing_tools().begin(), file_editing_tools().end()}; }

TEST(SettingsRules, ToolPermissionsMapToTheRunLists) {
    using M = ToolPermissionMode;
    struct Case {
        M file_edits;
        M shell_exec;
        std::vector<std::string> blocked;
        std::vector<std::string> confirm;
    };
    const std::vector<std::string> shell = {"shell_exec"};
    auto plus_shell = [&](std::vector<std::string> list) {
        list.push_back("shell_exec");
        return list;
    };
    const Case cases[] = {
        {M::Block, M::Ask, file_tools(), shell},
        {M::Ask, M::Block, shell, file_tools()},
        {M::Block, M::Block, plus_shell(file_tools()), {}},
        {M::Ask, M::Ask, {}, plus_shell(file_tools())},
        {M::Allow, M::Ask, {}, shell},
        {M::Allow, M::Allow, {}, {}},
    };
    for (const auto& c : cases) {
        ToolPermissionsConfig permissions;
        permissions.file_edits = c.file_edits;
        permissions.shell_exec = c.shell_exec;
        permissions.block_file_edits = true;   // older switches take no part
        auto run = tool_run_permissions(permissions);
        EXPECT_EQ(run.blocked_tools, c.blocked);
        EXPECT_EQ(run.confirm_tools, c.confirm);
        EXPECT_EQ(run.replaces_lists, !c.blocked.empty() || !c.confirm.empty());
        EXPECT_TRUE(run.sub_agents_enabled);
    }
    ToolPermissionsConfig no_agents;
    no_agents.block_sub_agents = true;
    EXPECT_FALSE(tool_run_permissions(no_agents).sub_agents_enabled);
    EXPECT_EQ(file_tools().front(), "fs_write_file");
    // The Office create tools can replace any existing file at the path they are given: same permission.
    EXPECT_EQ(file_tools().back(), "pptx_create");
    EXPECT_EQ(file_tools().size(), 13u);
    ToolPermissionsConfig ask;
    ask.file_edits = M::Ask;
    const auto confirm = tool_run_permissions(ask).confirm_tools;
    for (const char* create : {"excel_create", "docx_create", "pptx_create"})
        EXPECT_NE(std::find(confirm.begin(), confirm.end(), create), confirm.end()) << create;
}

TEST(SettingsRules, LegacyPermissionSwitches) {
    using M = ToolPermissionMode;
    struct Case {
        std::optional<bool> block;
        M read;
        M expected;
    };
    const Case cases[] = {{true, M::Allow, M::Block}, {false, M::Block, M::Allow}, {std::nullopt, M::Block, M::Block}};
    for (const auto& c : cases) {
        ToolPermissionsConfig permissions;
        permissions.block_file_edits = c.block;
        permissions.file_edits = c.read;
        permissions.block_shell_exec = c.block;
        permissions.shell_exec = c.read;
        apply_legacy_permission_switches(permissions);
        EXPECT_EQ(permissions.file_edits, c.expected);
        EXPECT_EQ(permissions.shell_exec, c.expected);
        EXPECT_FALSE(permissions.block_file_edits);
        EXPECT_FALSE(permissions.block_shell_exec);
    }
}

TEST(SettingsRules, StylePresetsAndLookups) {
    auto presets = default_style_presets();
    ASSERT_EQ(presets.size(), 4u);
    const std::size_t lengths[] = {239, 269, 246, 224};
    for (std::size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].instructions.size(), lengths[i]) << presets[i].id;
        EXPECT_TRUE(presets[i].instructions.starts_with("ESTILO DE RESPUESTA: "));
        EXPECT_TRUE(presets[i].is_preset);
        EXPECT_EQ(presets[i].created_at, 0);
    }

    AIStylesConfig styles;
    EXPECT_EQ(active_style_entry(styles), nullptr);
    styles.styles.push_back({"dup", "first", "", "", false, 1});
    styles.styles.push_back({"dup", "second", "", "", false, 2});
    styles.styles.push_back({"", "empty id", "", "", false, 3});
    EXPECT_EQ(find_style_entry(styles.styles, "dup")->name, "first");
    EXPECT_EQ(find_style_entry(styles.styles, "")->name, "empty id");
    EXPECT_EQ(find_style_entry(styles.styles, "PRESET-FORMAL"), nullptr);
    styles.active_style_id = "preset-formal";
    EXPECT_EQ(active_style_entry(styles)->name, "Formal");
    styles.active_style_id = "gone";
    EXPECT_EQ(active_style_entry(styles), nullptr);
}

TEST(SettingsRules, IntegrationConsistencyAndSyncLimits) {
    IntegrationsConfig integrations;
    EXPECT_TRUE(integrations.validate().has_value());
    *integrations.enabled_switch("sharepoint") = true;
    auto invalid = integrations.validate();
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().message(), "SharePoint integration requires OneDrive to be enabled first");
    *integrations.enabled_switch("onedrive") = true;
    EXPECT_TRUE(integrations.validate().has_value());
    EXPECT_EQ(integrations.enabled_switch("email"), nullptr);

    for (int days : {-3, 0, 6}) EXPECT_EQ(check_minimum_history_days(days).error().message(), "Minimum history days is 7");
    for (int days : {7, 15}) EXPECT_TRUE(check_minimum_history_days(days).has_value());

    CalendarSyncConfig calendars;
    EXPECT_TRUE(check_calendar_selection(calendars).has_value());
    calendars.enabled_calendars = {{"a", "A", false, false, {}}, {"b", "B", false, true, {}}};
    EXPECT_EQ(check_calendar_selection(calendars).error().message(), "At least one calendar must be enabled");
    calendars.enabled_calendars[1].is_enabled = true;
    EXPECT_TRUE(check_calendar_selection(calendars).has_value());
}

TEST(SettingsRules, EffectiveVoiceSettings) {
    VoiceConfig voice;
    voice.speech_key = "own-key";
    voice.speech_region = "own-region";
    ApiEndpointsConfig endpoints;

    auto own = effective_voice_config(voice, endpoints);
    EXPECT_EQ(own.speech_key, "own-key");
    EXPECT_EQ(own.speech_region, "own-region");

    endpoints.azure_speech_key = "remote-key";
    endpoints.azure_speech_region = "";
    auto remote = effective_voice_config(voice, endpoints);
    EXPECT_EQ(remote.speech_key, "remote-key");
    EXPECT_EQ(remote.speech_region, "");   // both together, even an empty region

    // A section key that could not be opened at load stays sealed in memory: it is no key for a request.
    endpoints.azure_speech_key.clear();
    voice.speech_key = "enc:v1:c2VhbGVkIGtleQ==";
    EXPECT_EQ(effective_voice_config(voice, endpoints).speech_key, "");

    EXPECT_EQ(speaking_rate_percent(1.0f), 0.0f);
    EXPECT_EQ(speaking_rate_percent(1.5f), 50.0f);
    EXPECT_FLOAT_EQ(speaking_rate_percent(0.8f), -20.0f);
}

TEST(SettingsRules, IndexingWorkers) {
    EXPECT_EQ(indexing_workers(BackgroundPriority::Low, 16), 1u);
    EXPECT_EQ(indexing_workers(BackgroundPriority::Normal, 1), 2u);
    EXPECT_EQ(indexing_workers(BackgroundPriority::High, 2), 2u);
    EXPECT_EQ(indexing_workers(BackgroundPriority::High, 16), 4u);
    EXPECT_EQ(indexing_workers(BackgroundPriority::High, 0), 1u);   // processor count unknown
}

}  // namespace
}  // namespace lumora::config
