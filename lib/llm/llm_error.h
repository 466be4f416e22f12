// Errors of the model clients. The message texts are a contract with the agent-loop adapter, which reads them
// ("RATE_LIMITED:{n}:{body}", "API error ({status}): {body}", …) to decide on a retry; the HTTP client's error stays
// in the cause chain so transport failures can be told apart.
//
// `StreamInterrupted` marks a stream that stopped before the model finished (the body ended without a finish
// reason, or the service sent an overload/server error event): transient, worth a new attempt. `StreamError` is
// any other failure inside a stream.
//
// Thread-safety: pure functions; errors are plain values.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/http/http_error.h"

namespace lumora::llm {

enum class LlmError {
    RateLimited,        // "RATE_LIMITED:{retry_after}:{body}"
    ApiError,           // "API error ({status}): {body}"
    RequestFailed,      // "Request failed: {error}"
    ReadFailed,         // "Failed to read response text: {error}"
    ParseFailed,        // "Failed to parse response: {error}" / "Failed to parse Anthropic response: {error}"
    NoChoices,          // "No choices in API response"
    StreamError,        // "Stream error: {error}"
    StreamInterrupted,  // "Stream error: {error}", transient
    TokenFailed,        // "Failed to obtain backend token: {error}"
    SignInRequired,     // the placeholder client's Spanish text
};

inline constexpr std::string_view sign_in_required_text =
    "Inicia sesión para usar modelos de IA. Los modelos se cargan después de la autenticación.";

// A status as "404 Not Found"; a number without a standard phrase gets "<unknown status code>".
std::string status_text(int status);

core::Error make_error(LlmError code, std::string_view detail);
// An error whose cause is the HTTP client's error.
core::Error make_error(LlmError code, std::string_view detail, const core::http::HttpError& cause);

}  // namespace lumora::llm
