// The model catalogue (`ai_models` of the configuration): the organisation's system models, the user's own models,
// the active selection, and the flag that says whether the older custom-model settings have been converted.
// Also `find_model_entry`, the lookup by identifier.
// Thread-safety: none of its own; the catalogue lives inside the shared configuration and is read and changed only
// under its lock. A pointer returned by `find_model_entry` is valid only while that lock is held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/provider_config.h"
#include "core/json/record.h"

namespace lumora::config {

struct ModelCapabilities {
    bool supports_reasoning = false;
    std::optional<std::uint32_t> max_context_window;
    std::optional<std::uint32_t> max_output_tokens;

    bool operator==(const ModelCapabilities&) const = default;
};

struct AIModelEntry {
    std::string id;
    std::string name;
    std::string model_id;
    ProviderConfig provider_config;
    bool is_system = false;
    bool is_default = false;
    std::int64_t created_at = 0;   // seconds since 1970-01-01 UTC; 0 for system models
    ModelCapabilities capabilities;

    bool operator==(const AIModelEntry&) const = default;
};

// The member initialisers are the default selection (used when `active_selection` is absent); a present selection
// without `is_system` reads false.
struct ActiveModelSelection {
    std::string model_entry_id = "system-gpt-4o";
    bool is_system = true;

    bool operator==(const ActiveModelSelection&) const = default;
};

// A record without fields, written as {}.
struct LocalLLMConfig {
    bool operator==(const LocalLLMConfig&) const = default;
};

// The member initialisers are the default catalogue (used when `ai_models` is absent): `v2_migrated` true. An
// `ai_models` object without `v2_migrated` reads false.
struct AIModelsConfig {
    std::vector<AIModelEntry> system_models;
    std::vector<AIModelEntry> custom_models;
    ActiveModelSelection active_selection;
    LocalLLMConfig local_llm;
    bool v2_migrated = true;

    bool operator==(const AIModelsConfig&) const = default;
};

// The first entry whose `id` equals `id` (exact bytes), looking in `system_models` before `custom_models`.
const AIModelEntry* find_model_entry(const AIModelsConfig& catalogue, std::string_view id);
AIModelEntry* find_model_entry(AIModelsConfig& catalogue, std::string_view id);

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Record<ModelCapabilities>& json_record(core::json::Tag<ModelCapabilities>);
const core::json::Record<AIModelEntry>& json_record(core::json::Tag<AIModelEntry>);
const core::json::Record<ActiveModelSelection>& json_record(core::json::Tag<ActiveModelSelection>);
const core::json::Record<LocalLLMConfig>& json_record(core::json::Tag<LocalLLMConfig>);
const core::json::Record<AIModelsConfig>& json_record(core::json::Tag<AIModelsConfig>);

}  // namespace lumora::config
