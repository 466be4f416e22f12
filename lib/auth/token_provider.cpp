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
    case TokenError::Unrenewable:
        return core::Error(code, "The access token cannot be renewed");
    }
    return core::Error(code, "Auth client not initialized");
}

core::Result<std::string> TokenProvider::renew_refused(std::string_view) {
    return core::fail(make_token_error(TokenError::Unrenewable));
}

std::optional<std::chrono::milliseconds> TokenProvider::renewal_held_back(std::string_view) { return std::nullopt; }

core::Result<std::string> SessionTokenProvider::get_token() {
    std::lock_guard lock(mutex_);
    return token_;
}

core::Result<std::string> SessionTokenProvider::force_refresh() {
    if (!session_) return core::fail(make_token_error(TokenError::Unrenewable));
    auto fresh = TRY(session_->force_refresh());
    std::lock_guard lock(mutex_);
    token_ = fresh;
    return fresh;
}

std::optional<std::chrono::milliseconds> SessionTokenProvider::renewal_held_back(std::string_view refused) {
    return session_ ? session_->renewal_held_back(refused) : std::nullopt;
}

core::Result<std::string> SessionTokenProvider::renew_refused(std::string_view refused) {
    if (!session_) return core::fail(make_token_error(TokenError::Unrenewable));
    auto fresh = TRY(session_->renew_refused(refused));
    std::lock_guard lock(mutex_);
    token_ = fresh;
    return fresh;
}

}  // namespace lumora::auth
