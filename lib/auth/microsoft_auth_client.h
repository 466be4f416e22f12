// MicrosoftAuthClient: the configured OAuth 2.0 public client of one sign-in organisation (authorization code
// with PKCE, no secret). It builds the authorization URL, redeems the callback's code, refreshes tokens, reads the
// user's profile from Graph and signs out, keeping the anti-forgery state, the PKCE verifier and the signed-in
// user in its SignInSession.
//
// Copies share one SignInSession (the token manager keeps a copy of the session's client). Tokens, codes and
// verifiers are never logged, only their lengths.
// Thread-safety: every member may be called from any thread. The session record sits behind its AsyncMutex;
// `exchange_code` holds it across the token request, so a profile fetch or a `current_user` of the same session
// waits for the exchange. Callers that hold the sign-in state's locks take them before the session's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/microsoft_user.h"
#include "auth/sign_in_services.h"
#include "auth/tenant_config.h"
#include "auth/token_response.h"
#include "core/concurrency/async_mutex.h"
#include "core/error.h"

namespace lumora::auth {

inline constexpr std::string_view sign_in_service_name = "Lumora-Desktop";

struct SignInSession {
    std::optional<std::string> csrf_token;
    std::optional<std::string> pkce_verifier;
    std::optional<MicrosoftUser> current_user;
};

class MicrosoftAuthClient {
public:
    // Fails with SignInError::InvalidUrl when the authorize, token or redirect URL does not parse.
    static core::Result<MicrosoftAuthClient> create(TenantConfig config, std::shared_ptr<const SignInServices> services);
    static core::Result<MicrosoftAuthClient> create_default(std::shared_ptr<const SignInServices> services);

    const TenantConfig& config() const { return config_; }
    const std::string& service_name() const { return service_name_; }
    const std::string& authorize_endpoint() const { return authorize_endpoint_; }
    const std::string& token_endpoint() const { return token_endpoint_; }
    const std::string& redirect_uri() const { return services_->redirect_uri; }
    const SignInServices& services() const { return *services_; }

    // A new PKCE verifier and anti-forgery state (kept in the session, replacing earlier ones) and the URL that
    // carries their challenge; a given hint is appended as "&login_hint=" percent-encoded.
    std::string get_authorization_url(std::optional<std::string_view> login_hint) const;

    // Checks `state` against the session, redeems the code with the verifier, stores the token set and returns
    // it. Once the state matched, the state and verifier are spent (cleared) whatever the outcome: a code is
    // redeemed at most once. Fails with the SignInError texts of the exchange.
    core::Result<TokenResult> exchange_code(std::string_view code, std::optional<std::string_view> state) const;

    // Trades a refresh token for a new access token and stores the new set (keeping `refresh_token` when the
    // answer carries none). Errors: the refresh texts, or the store's own message.
    core::Result<TokenResult> refresh_access_token(std::string_view refresh_token) const;

    // Reads `/me`, the photo and the manager; refuses an address outside both organisations; records the profile
    // as the session's current user.
    core::Result<MicrosoftUser> fetch_user_profile(std::string_view access_token) const;

    // Empties the session (user, state, verifier) and deletes the service's token file.
    void logout() const;

    // A copy of the session's current user.
    std::optional<MicrosoftUser> current_user() const;
    // A copy of the whole session record (for tests and diagnostics).
    SignInSession session_snapshot() const;

private:
    struct SessionCell {
        core::AsyncMutex mutex;
        SignInSession data;
    };

    MicrosoftAuthClient() = default;
    // Sends a form POST to the token endpoint; the decoded answer, or the failure under the given texts.
    struct EndpointTexts;
    core::Result<AzureTokenResponse> post_token_form(const std::string& body, const EndpointTexts& texts) const;
    core::AsyncMutex::Guard lock_session() const;

    TenantConfig config_;
    std::string service_name_;
    std::string authorize_endpoint_;
    std::string token_endpoint_;
    std::shared_ptr<const SignInServices> services_;
    std::shared_ptr<SessionCell> session_;
};

}  // namespace lumora::auth
