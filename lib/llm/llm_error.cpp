#include "llm/llm_error.h"

#include <fmt/format.h>

namespace lumora::llm {

std::string status_text(int status) {
    const std::string_view phrase = core::http::standard_reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

core::Error make_error(LlmError code, std::string_view detail) {
    switch (code) {
    case LlmError::RateLimited:
    case LlmError::ApiError:
    case LlmError::NoChoices:
        return core::Error(code, std::string(detail));
    case LlmError::RequestFailed:
        return core::Error(code, fmt::format("Request failed: {}", detail));
    case LlmError::ReadFailed:
        return core::Error(code, fmt::format("Failed to read response text: {}", detail));
    case LlmError::ParseFailed:
        return core::Error(code, std::string(detail));
    case LlmError::StreamError:
    case LlmError::StreamInterrupted:
        return core::Error(code, fmt::format("Stream error: {}", detail));
    case LlmError::TokenFailed:
        return core::Error(code, fmt::format("Failed to obtain backend token: {}", detail));
    case LlmError::SignInRequired:
        return core::Error(code, std::string(sign_in_required_text));
    }
    return core::Error(code, std::string(detail));
}

core::Error make_error(LlmError code, std::string_view detail, const core::http::HttpError& cause) {
    return make_error(code, detail).with_cause(cause.to_error());
}

}  // namespace lumora::llm
