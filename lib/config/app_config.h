// AppConfig: all of a user's settings, stored whole as config.json in the product folder and sent whole to and from
// the front end. Sections are records of their own (see the headers included below); this header holds the top
// level, its defaults and its JSON descriptor. Read and write it with core::json::parse_record /
// record_from_json / write_record; config.json itself goes through app_config_file.h.
//
// Credentials (every provider `api_key` of the catalogue, every `api_key` of the older custom-model list, and the
// voice `speech_key`) are clear text in memory; only config.json holds them protected (see app_config_file.h), and
// the front end only ever sees them masked (see front_end_config.h). The exception is a credential that could not
// be opened: it stays in its protected text form ("enc:v1:…") so that it is never lost; it is no usable key (see
// `usable_credential` in config_credentials.h).
// Thread-safety: a plain value. The running program keeps one AppConfig behind the application state's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/advanced_config.h"
#include "config/ai_models_config.h"
#include "config/ai_styles_config.h"
#include "config/build_settings.h"
#include "config/folder_config.h"
#include "config/integrations_config.h"
#include "config/rag_config.h"
#include "config/tool_permissions_config.h"
#include "config/voice_config.h"
#include "core/json/record.h"

namespace lumora::config {

// Stored as "low", "normal", "high".
enum class BackgroundPriority { Low, Normal, High };

// The member initialisers are `AppConfig::defaults()`.
struct AppConfig {
    std::vector<FolderConfig> folders;
    std::vector<std::string> individual_files;
    AppearanceConfig appearance;
    PrivacyConfig privacy;
    RagConfig rag;
    BackgroundPriority background_priority = BackgroundPriority::Normal;
    AdvancedConfig advanced;
    IntegrationsConfig integrations;
    bool auto_generate_embeddings = true;
    std::uint32_t max_file_size_mb = 50;
    bool include_hidden_files = false;
    std::vector<std::string> ignored_extensions = {".tmp", ".log", ".cache", ".DS_Store"};
    bool auto_indexing_enabled = true;
    AIModelsConfig ai_models;
    AIStylesConfig ai_styles;
    bool developer_mode = false;
    VoiceConfig voice;
    ToolPermissionsConfig tool_permissions;
    std::string backend_url{build::production_backend_url};
    std::optional<std::int64_t> survey_last_shown_at;

    bool operator==(const AppConfig&) const = default;

    // The default configuration.
    static AppConfig defaults() { return AppConfig{}; }
};

// The number of indexing workers a background priority stands for: 1, 2, or the processors (1 to 4; an unknown
// count, 0, gives 1).
unsigned indexing_workers(BackgroundPriority priority, unsigned processors);

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Enum<BackgroundPriority>& json_enum(core::json::Tag<BackgroundPriority>);
const core::json::Record<AppConfig>& json_record(core::json::Tag<AppConfig>);

}  // namespace lumora::config
