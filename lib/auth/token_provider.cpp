#include "auth/token_provider.h"

namespace lumora::auth {

core::Error make_token_error(TokenError code, std::string_view detail) {
    switch (code) {
    case TokenError::NotAuthenticated:
        return core::Error(code, "User not authenticated. Please sign in with Microsoft.");
    case TokenError::SessionExpired:
        return core::Error(code, "Session expired. Please sign in again.");
    case TokenError::RetrievalFailed:
        return core::Error(code, "Failed to retrieve tokens: " + std::string(detail));
    case TokenError::RefreshFailed:
        return core::Error(code, "Failed to refresh token: " + std::string(detail));
    case TokenError::AuthClientNotInitialized:
        return core::Error(code, "Auth client not initialized");
    }
    return core::Error(code, "Auth client not initialized");
}

}  // namespace lumora::auth
