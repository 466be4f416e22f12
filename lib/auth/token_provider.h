// The shared pieces of the Microsoft session: TokenError (why a token request failed, with its English text),
// TokenProvider (how Graph clients and synchronisation sources ask for a bearer token), StaticTokenProvider (a
// provider over one fixed token), SessionTokenProvider (one token of the session, renewed through it when refused)
// and TokenListener (how holders of a token copy learn of each new token and of the
// end of the session). The TokenManager is the session's provider and the only caller of listeners.
//
// Thread-safety: implementations are called from any thread, several at once; StaticTokenProvider is immutable.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora::auth {

enum class TokenError {
    NotAuthenticated,          // "User not authenticated. Please sign in with Microsoft."
    SessionExpired,            // "Session expired. Please sign in again."
    RetrievalFailed,           // "Failed to retrieve tokens: {}"
    RefreshFailed,             // "Failed to refresh token: {}"
    AuthClientNotInitialized,  // "Auth client not initialized"
    Unrenewable,               // "The access token cannot be renewed" (a provider without a session behind it,
                               // or a renewed token refused again within the renewal back-off)
};

// The error with the variant's text; `detail` fills the placeholder of RetrievalFailed and RefreshFailed.
core::Error make_token_error(TokenError code, std::string_view detail = {});

class TokenProvider {
public:
    virtual ~TokenProvider() = default;
    // The raw access token (callers add the bearer scheme), or a TokenError.
    virtual core::Result<std::string> get_token() = 0;
    // A new token even while the current one is still valid.
    virtual core::Result<std::string> force_refresh() = 0;
    // The service refused `refused` (a 401) before its expiry: a token other than it, renewed at most once per
    // refused token however many callers report it, or a TokenError when none can be had: Unrenewable (the default,
    // a provider without a session), SessionExpired (the refresh was refused) or another of the session's.
    virtual core::Result<std::string> renew_refused(std::string_view refused);
    // How long renewals of `refused` are still held back: it is the token a renewal just gave, and the session
    // renews it again only once that renewal's back-off is over. Nullopt when nothing holds it back (the default:
    // a provider without a session never renews).
    virtual std::optional<std::chrono::milliseconds> renewal_held_back(std::string_view refused);
};

class StaticTokenProvider final : public TokenProvider {
public:
    explicit StaticTokenProvider(std::string token) : token_(std::move(token)) {}
    core::Result<std::string> get_token() override { return token_; }
    // A static token cannot be renewed: the same token.
    core::Result<std::string> force_refresh() override { return token_; }

private:
    const std::string token_;
};

// One token taken from a session for one call (so a missing sign-in is reported before any request), renewed
// through that session when the service refuses it.
class SessionTokenProvider final : public TokenProvider {
public:
    SessionTokenProvider(std::string token, std::shared_ptr<TokenProvider> session)
        : token_(std::move(token)), session_(std::move(session)) {}
    core::Result<std::string> get_token() override;
    core::Result<std::string> force_refresh() override;
    core::Result<std::string> renew_refused(std::string_view refused) override;
    std::optional<std::chrono::milliseconds> renewal_held_back(std::string_view refused) override;

private:
    std::mutex mutex_;
    std::string token_;
    const std::shared_ptr<TokenProvider> session_;
};

class TokenListener {
public:
    virtual ~TokenListener() = default;
    // A new access token; the listener copies what it keeps. Must not call TokenManager::add_listener.
    virtual void on_token_updated(std::string_view access_token) = 0;
    virtual void on_token_cleared() = 0;
    virtual std::string name() const = 0;
};

}  // namespace lumora::auth
