/*
 * Supplies the default assistant description, turns a PIN into its stored form, checks a candidate
 * against it, and describes the JSON form of the advanced settings. The prefix tested by
 * `is_pin_hash` is what separates a hashed PIN from a clear one: `hashed_pin` uses it to avoid
 * hashing twice, and `pin_matches` uses it to choose between libsodium's verification and a byte
 * comparison.
 */
#include "config/advanced_config.h"

#include <sodium.h>

#include <fmt/format.h>

#include "config/config_error.h"

namespace lumora::config {

std::string default_system_prompt() {
    return fmt::format(
        "Eres Lumora, un asistente inteligente del {0} (integrado por {1}). Tu objetivo es ayudar a estudiantes, "
        "profesores y personal del {0} con sus consultas. Responde de manera profesional, amigable y precisa. Si no "
        "estás seguro de algo, es mejor admitirlo que inventar información. Cuando sea apropiado, puedes hacer "
        "referencias a la cultura y valores del {2}.",
        build::organisation_group_name, build::organisation_members, build::organisation_short_name);
}

// Looks at the prefix alone. A damaged hash behind it still counts as hashed, and shows up only as
// a PIN that matches nothing.
bool is_pin_hash(std::string_view stored_pin) { return stored_pin.starts_with(pin_hash_prefix); }

core::Result<std::string> hash_pin(std::string_view clear_pin) {
    // `sodium_init` may be called again and again: it returns 1 when the library is already set
    // up, so only a negative value is a failure.
    if (sodium_init() < 0)
        return core::fail(ConfigErrorCode::PinHashFailed, "Failed to initialise the cryptography library");
    char hashed[crypto_pwhash_STRBYTES];
    // libsodium draws a new salt on each call and writes it, with the cost settings, into the
    // NUL-terminated result. Hashing the same PIN twice therefore gives two different texts, and
    // stored forms must not be compared with each other to test a PIN.
    if (crypto_pwhash_str(hashed, clear_pin.data(), clear_pin.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return core::fail(ConfigErrorCode::PinHashFailed, "Failed to hash the PIN (out of memory)");
    return std::string(pin_hash_prefix) + hashed;
}

core::Result<std::string> hashed_pin(std::string_view stored_pin) {
    if (is_pin_hash(stored_pin)) return std::string(stored_pin);
    if (stored_pin == build::default_advanced_pin) {
        // Every default configuration holds this PIN: hash it once per process (hashing is deliberately slow).
        static const core::Result<std::string> default_hash = hash_pin(build::default_advanced_pin);
        // Callers get a copy of the one cached result, so within a process the default PIN has the
        // same stored text each time, salt included.
        return default_hash;
    }
    return hash_pin(stored_pin);
}

bool pin_matches(std::string_view stored_pin, std::string_view candidate) {
    if (is_pin_hash(stored_pin)) {
        // A library that cannot start reads as a wrong PIN, because the bool leaves no room for an
        // error.
        if (sodium_init() < 0) return false;
        // The verifier wants libsodium's own string, without our prefix and ending in NUL. A
        // string_view does not promise that ending, hence the copy.
        std::string hash(stored_pin.substr(pin_hash_prefix.size()));
        return crypto_pwhash_str_verify(hash.c_str(), candidate.data(), candidate.size()) == 0;
    }
    // A clear PIN only lives in memory before its first save; still compare without an early exit.
    if (stored_pin.size() != candidate.size()) return false;
    // `sodium_memcmp` reads the same number of bytes from both sides, so the length check has to
    // come first. Two empty texts match without reaching it.
    return stored_pin.empty() || sodium_memcmp(stored_pin.data(), candidate.data(), stored_pin.size()) == 0;
}

}  // namespace lumora::config

namespace lumora::config {

using core::json::field;

const core::json::Record<MCPToolsConfig>& json_record(core::json::Tag<MCPToolsConfig>) {
    using M = MCPToolsConfig;
    static const core::json::Record<M> record(
        "MCPToolsConfig",
        field("mcp_localdb_files", &M::mcp_localdb_files).or_default(),
        field("mcp_ragops_main", &M::mcp_ragops_main).or_default(),
        field("mcp_ragnotes_main", &M::mcp_ragnotes_main).or_default(),
        field("mcp_ragteams_main", &M::mcp_ragteams_main).or_default(),
        field("mcp_ragteams_teams", &M::mcp_ragteams_teams).or_default(),
        field("mcp_ragcalendar_main", &M::mcp_ragcalendar_main).or_default(),
        field("mcp_ragcalendar_calendar", &M::mcp_ragcalendar_calendar).or_default(),
        field("mcp_ragemail_main", &M::mcp_ragemail_main).or_default(),
        field("mcp_ragemail_email", &M::mcp_ragemail_email).or_default());
    return record;
}

const core::json::Record<AdvancedConfig>& json_record(core::json::Tag<AdvancedConfig>) {
    using A = AdvancedConfig;
    // `pin` and `system_prompt` carry no default rule here, unlike the sections after them, which
    // fall back to their member initialisers when absent.
    static const core::json::Record<A> record(
        "AdvancedConfig",
        field("pin", &A::pin),
        field("system_prompt", &A::system_prompt),
        field("mcp_tools", &A::mcp_tools).or_default(),
        field("api_endpoints", &A::api_endpoints).or_default(),
        field("local_llm", &A::local_llm).or_default(),
        field("custom_models", &A::custom_models).or_default());
    return record;
}

}  // namespace lumora::config
