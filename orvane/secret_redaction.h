// Redaction of secrets in what a run trace writes: values of credential-like keys in JSON (authorization,
// api keys, tokens, passwords, secrets, cookies) and, in free text, the value after "Bearer ", after an
// "Authorization:" / "api-key:" / "x-api-key:" header name, and after a quoted credential key in embedded JSON.
// A redacted value reads "[redacted]".
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json_fwd.h"

namespace orvane {

inline constexpr std::string_view kRedacted = "[redacted]";

// True for a key whose value is a credential ("api_key", "Authorization", "access_token", "client_secret", ...).
bool is_secret_key(std::string_view key);
std::string redact_text(std::string_view text);
// A copy of `value` with secret-keyed values replaced and every string redacted as text.
core::Json redact_json(const core::Json& value);

}  // namespace orvane
