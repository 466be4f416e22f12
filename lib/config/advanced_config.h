// AdvancedConfig: the advanced settings guarded by a PIN (`advanced` of the configuration): the PIN, the assistant
// description, nine tool switches, the service endpoint settings, an empty local-model record and the older
// custom-model list.
//
// The PIN is never kept in clear on disk: `pin` holds either a salted hash ("pwhash:" + an Argon2id string from
// libsodium) or, only in memory before the first save (a new PIN, the build's default), the clear text. The file
// writer hashes a clear PIN; the loader hashes one found in an older file. Compare with `pin_matches`, which takes
// constant time for equal-length inputs and never needs the clear PIN.
// Thread-safety: the functions are pure (hashing allocates ~64 MiB for a moment); the record lives inside the
// shared configuration and its lock.
#pragma once

#include <string>
#include <string_view>

#include "config/ai_models_config.h"
#include "config/api_endpoints_config.h"
#include "config/custom_models_config.h"
#include "core/error.h"
#include "core/json/record.h"

namespace lumora::config {

struct MCPToolsConfig {
    bool mcp_localdb_files = true;
    bool mcp_ragops_main = true;
    bool mcp_ragnotes_main = true;
    bool mcp_ragteams_main = true;
    bool mcp_ragteams_teams = true;
    bool mcp_ragcalendar_main = true;
    bool mcp_ragcalendar_calendar = true;
    bool mcp_ragemail_main = true;
    bool mcp_ragemail_email = true;

    bool operator==(const MCPToolsConfig&) const = default;
};

// The Spanish default assistant description.
std::string default_system_prompt();

// The member initialisers are the default section: the build's default PIN (clear until hashed at the first
// save), the default description, every switch on, default endpoints, no custom models.
struct AdvancedConfig {
    std::string pin{build::default_advanced_pin};
    std::string system_prompt = default_system_prompt();
    MCPToolsConfig mcp_tools;
    ApiEndpointsConfig api_endpoints;
    LocalLLMConfig local_llm;
    CustomModelsConfig custom_models;

    bool operator==(const AdvancedConfig&) const = default;
};

// Prefix of a hashed PIN as stored.
inline constexpr std::string_view pin_hash_prefix = "pwhash:";

bool is_pin_hash(std::string_view stored_pin);

// A salted hash of `clear_pin` in the stored form. Fails (PinHashFailed) only when memory runs out.
core::Result<std::string> hash_pin(std::string_view clear_pin);

// The stored form of a PIN: unchanged when already hashed, hashed otherwise.
core::Result<std::string> hashed_pin(std::string_view stored_pin);

// Whether `candidate` is the PIN: same length and same bytes, nothing trimmed or folded.
bool pin_matches(std::string_view stored_pin, std::string_view candidate);

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Record<MCPToolsConfig>& json_record(core::json::Tag<MCPToolsConfig>);
const core::json::Record<AdvancedConfig>& json_record(core::json::Tag<AdvancedConfig>);

}  // namespace lumora::config
