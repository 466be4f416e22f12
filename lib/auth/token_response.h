// What the identity platform's token endpoint answers (AzureTokenResponse, read strictly: `access_token` and
// `token_type` required, `expires_in` an unsigned integer, unknown keys skipped, a repeated key refused) and the
// normalised record that the code exchange and the refresh return (TokenResult: type always "Bearer", lifetime
// 3600 s when the answer gave none).
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace lumora::auth {

inline constexpr std::uint64_t default_token_lifetime_seconds = 3600;

struct AzureTokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::string token_type;
};
const core::json::Record<AzureTokenResponse>& json_record(core::json::Tag<AzureTokenResponse>);

struct TokenResult {
    std::string access_token;
    std::string token_type = "Bearer";
    std::optional<std::string> refresh_token;
    std::uint64_t expires_in = default_token_lifetime_seconds;

    static TokenResult from_response(const AzureTokenResponse& response) {
        return {response.access_token, "Bearer", response.refresh_token,
                response.expires_in.value_or(default_token_lifetime_seconds)};
    }
};

}  // namespace lumora::auth
