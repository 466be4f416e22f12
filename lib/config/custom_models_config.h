// CustomModelsConfig: the older, flat list of the user's own chat models (`custom_models` of the advanced
// settings). The model catalogue has taken its place; the section is still read, kept and written back whole, and
// it feeds the catalogue's one-time conversion. `api_key` is a secret: config.json holds it protected.
// Thread-safety: none of its own; lives inside the shared configuration and its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "core/json/record.h"

namespace lumora::config {

// Stored as "system" or "custom".
enum class DefaultModelType { System, Custom };

// Stored as "openai", "azure", "anthropic", "custom".
enum class CustomModelProvider { OpenAI, Azure, Anthropic, Custom };

struct CustomAIModel {
    std::string id;
    std::string name;
    CustomModelProvider provider = CustomModelProvider::OpenAI;
    std::string endpoint;
    std::string api_key;
    std::string model_id;
    bool is_default = false;
    std::int64_t created_at = 0;

    bool operator==(const CustomAIModel&) const = default;
};

// The member initialisers are the record default (used when `custom_models` is absent from the advanced
// settings): its `default_model_id` is empty, while an object that lacks the key reads "gpt-4o".
struct CustomModelsConfig {
    std::vector<CustomAIModel> models;
    std::optional<std::string> active_model_id;
    DefaultModelType default_model_type = DefaultModelType::System;
    std::string default_model_id;

    bool operator==(const CustomModelsConfig&) const = default;
};

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Enum<DefaultModelType>& json_enum(core::json::Tag<DefaultModelType>);
const core::json::Enum<CustomModelProvider>& json_enum(core::json::Tag<CustomModelProvider>);
const core::json::Record<CustomAIModel>& json_record(core::json::Tag<CustomAIModel>);
const core::json::Record<CustomModelsConfig>& json_record(core::json::Tag<CustomModelsConfig>);

}  // namespace lumora::config
