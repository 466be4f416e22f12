// The remote configuration document that the organisation's back end publishes (GET {backend_url}/v1/config):
// its records, their strict reader, and how a published model becomes a system entry of the model catalogue.
//
// Reading rules: unknown keys are skipped at every level; a key of a record given twice fails the read, while a
// name repeated inside `feature_flags` or `api_keys` keeps its last value; a value of the wrong JSON type fails,
// null is accepted only for the optional fields; integers must be whole, non-negative and within 64 bits; nothing
// but white space may follow the document.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ai_models_config.h"
#include "core/error.h"
#include "core/json/record.h"

namespace lumora::config {

// Read and checked, not acted on.
struct RateLimitConfig {
    std::uint64_t daily_token_budget = 0;
    std::vector<std::string> vip_user_ids;

    bool operator==(const RateLimitConfig&) const = default;
};

// One published model.
struct ModelInfo {
    std::string id;    // the model's name at the provider; "system-" + id is its catalogue identifier
    std::string name;  // shown to the user
    bool supports_reasoning = false;
    bool supports_vision = false;  // not used
    bool supports_tools = false;   // not used
    std::optional<std::uint64_t> max_context_window;
    std::optional<std::uint64_t> max_output_tokens;
    // Exactly "anthropic" selects the Anthropic protocol; anything else (or nothing) Azure OpenAI.
    std::optional<std::string> provider;
    bool vip_only = false;  // not used

    bool operator==(const ModelInfo&) const = default;
};

struct RemoteConfig {
    std::vector<ModelInfo> models;
    std::map<std::string, bool> feature_flags;
    RateLimitConfig rate_limits;
    // Service keys by name; secrets, never logged.
    std::map<std::string, std::string> api_keys;
    std::string min_app_version;     // read and checked, not acted on
    std::optional<std::string> version;  // read and checked, not acted on

    bool operator==(const RemoteConfig&) const = default;
};

const core::json::Record<RateLimitConfig>& json_record(core::json::Tag<RateLimitConfig>);
const core::json::Record<ModelInfo>& json_record(core::json::Tag<ModelInfo>);
const core::json::Record<RemoteConfig>& json_record(core::json::Tag<RemoteConfig>);

// Reads a response body; the error's message is the reader's text ("missing field `models` at line 1 column 2").
core::Result<RemoteConfig> parse_remote_config(std::string_view body);

// The catalogue identifier of a published model: "system-" + its id.
std::string system_model_entry_id(std::string_view model_id);

// A token limit as the catalogue holds it: a 64-bit value beyond the 32-bit range is capped at the largest 32-bit
// value instead of wrapping into a small, wrong limit.
std::optional<std::uint32_t> saturate_token_limit(std::optional<std::uint64_t> limit);

// The system entry of the catalogue for a published model: `is_system`, `created_at` 0, `is_default` exactly for
// "gpt-4o", and a provider record whose address and key stay empty (system models are reached only through the
// back end, whose address the client factory receives separately).
AIModelEntry system_model_entry(const ModelInfo& model);

}  // namespace lumora::config
