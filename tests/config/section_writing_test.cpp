// The written form of the sections: declaration order, absent values written as null or left out, keys never
// written, and the normal form a read-then-write produces.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/app_config.h"
#include "core/json/record.h"

namespace lumora::config {
namespace {

using core::json::write_record;

template <class T>
std::string rewritten(std::string_view json) {
    auto value = core::json::parse_record<T>(json);
    EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().message());
    return value ? write_record(*value) : std::string();
}

TEST(SectionWriting, AbsentValuesAreNullOrLeftOutAsEachRecordSays) {
    struct Case {
        const char* name;
        std::string written;
        std::string expected;
    };
    const Case cases[] = {
        {"integrations without times: eleven keys", rewritten<IntegrationsConfig>(R"({"teams_last_sync":null,"x":1})"),
         R"({"onedrive_enabled":false,"sharepoint_enabled":false,"teams_enabled":false,"outlook_enabled":false,)"
         R"("onenote_enabled":false,"calendar_enabled":false,"calendar_sync":{"enabled_calendars":[]},)"
         R"("teams_sync":{"include_chats":true,"include_channels":true,"include_files":false,"history_days":15,)"
         R"("sync_interval_minutes":0},"email_sync":{"history_days":15,"sync_interval_minutes":0,"include_inbox":true,)"
         R"("include_sent":true,"include_drafts":false,"include_archive":false},"onenote_sync":{"history_days":15,)"
         R"("sync_interval_minutes":0,"include_shared":false,"include_images":true,"include_attachments":false,)"
         R"("enabled_notebook_ids":[],"gone_notebooks":[]},"onedrive_sync":{"max_file_size_mb":50,"synced_folders":[],"sync_interval_minutes":0,)"
         R"("gone_folders":[]}})"},
        {"calendar owner left out when absent",
         rewritten<CalendarSyncConfig>(R"({"enabled_calendars":[{"owner_email":null,"is_shared":true,"is_enabled":false,)"
                                       R"("name":"n","id":"c"},{"id":"d","name":"m","is_enabled":true,"is_shared":false,)"
                                       R"("owner_email":"o@example.com"}]})"),
         R"({"enabled_calendars":[{"id":"c","name":"n","is_enabled":false,"is_shared":true},)"
         R"({"id":"d","name":"m","is_enabled":true,"is_shared":false,"owner_email":"o@example.com"}]})"},
        {"folder optionals written as null, filter in full",
         rewritten<FolderConfig>(R"({"index_status":"Pending","is_onedrive":false,"name":"d","path":"/d","extra":[1]})"),
         R"({"path":"/d","name":"d","is_onedrive":false,"index_status":"Pending","last_indexed":null,"file_count":null,)"
         R"("filters":{"allowed_extensions":null,"excluded_extensions":[],"max_file_size_mb":null,"excluded_patterns":[]}})"},
        {"synced folder enabled by default", rewritten<OneDriveSyncedFolder>(R"({"id":"i","path":"/p","name":"n"})"),
         R"({"id":"i","path":"/p","name":"n","is_enabled":true,"filters":{"allowed_extensions":null,)"
         R"("excluded_extensions":[],"max_file_size_mb":null,"excluded_patterns":[]}})"},
        {"permissions: older switches only when present",
         rewritten<ToolPermissionsConfig>(R"({"block_file_edits":true,"block_shell_exec":null,"file_edits":"allow"})"),
         R"({"block_file_edits":true,"file_edits":"allow","shell_exec":"ask","block_sub_agents":false})"},
        {"endpoints: speech values never written",
         rewritten<ApiEndpointsConfig>(R"(["a","m","e","h","r","v","u","speech-key","westeurope"])"),
         R"({"azure_base_url":"a","azure_model":"m","azure_embedding_model":"e","huggingface_base_url":"h",)"
         R"("fastembed_repo_id":"r","fastembed_revision":"v","mobilenet_model_url":"u"})"},
        {"older custom models: active model null, names in lower case",
         rewritten<CustomModelsConfig>(R"({"models":[{"created_at":-1,"is_default":true,"model_id":"m","api_key":"",)"
                                       R"("endpoint":"e","provider":"azure","name":"n","id":"i","x":0}],)"
                                       R"("default_model_type":{"custom":null}})"),
         R"({"models":[{"id":"i","name":"n","provider":"azure","endpoint":"e","api_key":"","model_id":"m",)"
         R"("is_default":true,"created_at":-1}],"active_model_id":null,"default_model_type":"custom",)"
         R"("default_model_id":"gpt-4o"})"},
        {"styles: no active style written as null", rewritten<AIStylesConfig>(R"({"styles":[]})"),
         R"({"styles":[],"active_style_id":null})"},
        {"voice: speed as a short float", rewritten<VoiceConfig>(R"({"tts_speed":0.7})"),
         R"({"enabled":false,"stt_language":"es-MX","tts_voice":"es-MX-DaliaNeural","tts_speed":0.7,)"
         R"("speech_region":"","speech_key":""})"},
        {"retrieval: all seven keys", rewritten<RagConfig>(R"([true,false,3,true])"),
         R"({"enabled":true,"hybrid_search":false,"max_results":3,"embeddings_ready":true,)"
         R"("advanced_image_search":false,"image_captioning_provider":"none","embedding_timeout_secs":120})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(SectionWriting, AdvancedSectionWritesAllSixKeys) {
    auto advanced = core::json::parse_record<AdvancedConfig>(R"({"system_prompt":"","pin":"p","local_llm":{"k":1}})");
    ASSERT_TRUE(advanced.has_value());
    auto tree = core::json::record_to_json(*advanced);
    std::vector<std::string> keys;
    for (const auto& [key, value] : tree.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"pin", "system_prompt", "mcp_tools", "api_endpoints", "local_llm",
                                              "custom_models"}));
    EXPECT_EQ(tree["local_llm"], core::Json::object());
    EXPECT_EQ(tree["mcp_tools"].size(), 9u);
    EXPECT_EQ(tree["api_endpoints"].size(), 7u);
    EXPECT_EQ(tree["custom_models"]["default_model_id"], "");
}

TEST(SectionWriting, EveryTimeAndSectionWrittenWhenSet) {
    IntegrationsConfig integrations;
    for (const char* source : {"onedrive", "sharepoint", "teams", "outlook", "onenote", "calendar"})
        *integrations.last_sync(source) = -7;
    auto tree = core::json::record_to_json(integrations);
    EXPECT_EQ(tree.size(), 17u);
    EXPECT_EQ(tree["calendar_last_sync"], -7);
    EXPECT_EQ(integrations.last_sync("email"), nullptr);
}

TEST(SectionWriting, WrittenConfigurationReadsBackUnchanged) {
    AppConfig config;
    config.folders.push_back({"/a", "a", true, IndexStatus::Failed, -1, 9, {std::vector<std::string>{}, {".x"}, 4, {"*.tmp"}}});
    config.individual_files = {"/f.txt", "/g ñ.doc"};
    config.background_priority = BackgroundPriority::High;
    config.survey_last_shown_at = 1700000000000;
    config.voice.tts_speed = 1.25f;
    config.tool_permissions.block_shell_exec = false;
    config.integrations.calendar_sync.enabled_calendars.push_back({"c", "Cal", true, false, "x@example.com"});
    config.ai_styles.active_style_id = "preset-formal";
    AIModelEntry entry;
    entry.id = "u";
    entry.provider_config.value = ProviderConfig::Custom{"http://lan/v1", {}, "X-Key", "Token"};
    entry.capabilities = {true, 128000, {}};
    config.ai_models.custom_models.push_back(entry);
    for (auto style : {core::json::Style::Compact, core::json::Style::Pretty}) {
        auto back = core::json::parse_record<AppConfig>(write_record(config, style));
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, config);
    }
}

TEST(SectionWriting, SpeedBeyondTheFloatRangeStillReadsBack) {
    // JSON has no infinity: a written speed must stay a number the reader accepts.
    const std::string documents[] = {R"({"tts_speed":1e39})", R"({"tts_speed":-1e300})"};
    for (const auto& document : documents) {
        SCOPED_TRACE(document);
        auto voice = core::json::parse_record<VoiceConfig>(document);
        ASSERT_TRUE(voice.has_value()) << voice.error().message();
        EXPECT_TRUE(std::isfinite(voice->tts_speed));
        auto back = core::json::parse_record<VoiceConfig>(write_record(*voice));
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(back->tts_speed, voice->tts_speed);
    }
    VoiceConfig infinite;
    infinite.tts_speed = std::numeric_limits<float>::infinity();
    auto back = core::json::parse_record<VoiceConfig>(write_record(infinite));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->tts_speed, std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace lumora::config
