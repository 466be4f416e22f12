#include "auth/token_response.h"

namespace lumora::auth {

const core::json::Record<AzureTokenResponse>& json_record(core::json::Tag<AzureTokenResponse>) {
    using core::json::field;
    static const core::json::Record<AzureTokenResponse> record(
        "AzureTokenResponse", field("access_token", &AzureTokenResponse::access_token),
        field("refresh_token", &AzureTokenResponse::refresh_token),
        field("expires_in", &AzureTokenResponse::expires_in), field("token_type", &AzureTokenResponse::token_type));
    return record;
}

}  // namespace lumora::auth
