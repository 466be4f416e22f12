#include "auth/microsoft_auth_client.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/service_message.h"
#include "auth/sign_in_error.h"
#include "auth/url_codec.h"
#include "core/codec/base64.h"
#include "core/codec/random.h"
#include "core/codec/sha256.h"
#include "core/http/client.h"
#include "core/json/record.h"
#include "log/logger.h"

namespace lumora::auth {

namespace {

constexpr std::string_view auth_module = "auth";

constexpr std::array<std::string_view, 16> sign_in_scopes{
    "openid",          "profile",           "email",          "offline_access",
    "User.Read",       "Notes.Read",        "Notes.Read.All", "Chat.Read",
    "ChannelMessage.Read.All", "Team.ReadBasic.All", "Channel.ReadBasic.All", "Mail.Read",
    "Mail.ReadBasic",  "Calendars.Read",    "Files.Read",     "Files.Read.All",
};

std::string random_base64url(std::size_t bytes) {
    return core::base64_encode(core::random_bytes(bytes), core::Base64Variant::UrlSafeNoPad);
}

}  // namespace

// The texts of one conversation with the token endpoint (the exchange and the refresh word them differently).
struct MicrosoftAuthClient::EndpointTexts {
    std::string_view send_log;     // ERROR line and error text when no answer arrived ("{}": the client's text)
    std::string_view status_log;   // ERROR line for a status outside 2xx ("{}", "{}": status, body)
    std::string_view status_error; // the error text for that status
    std::string_view parse_error;  // ERROR line and error text for an unreadable answer
};

core::Result<MicrosoftAuthClient> MicrosoftAuthClient::create(TenantConfig config,
                                                              std::shared_ptr<const SignInServices> services) {
    log::write("INFO", auth_module, "Initializing Microsoft Auth Client",
               core::Json{{"service_name", sign_in_service_name}, {"tenant_id", config.tenant_id}});
    MicrosoftAuthClient client;
    client.authorize_endpoint_ = config.authority + "/oauth2/v2.0/authorize";
    if (auto ok = check_absolute_url(client.authorize_endpoint_); !ok) {
        return core::fail(SignInError::InvalidUrl, "Invalid auth URL: " + ok.error().message());
    }
    client.token_endpoint_ = config.authority + "/oauth2/v2.0/token";
    if (auto ok = check_absolute_url(client.token_endpoint_); !ok) {
        return core::fail(SignInError::InvalidUrl, "Invalid token URL: " + ok.error().message());
    }
    if (auto ok = check_absolute_url(services->redirect_uri); !ok) {
        return core::fail(SignInError::InvalidUrl, "Invalid redirect URL: " + ok.error().message());
    }
    log::info(auth_module, "Microsoft Auth Client initialized successfully");
    client.config_ = std::move(config);
    client.service_name_ = std::string(sign_in_service_name);
    client.services_ = std::move(services);
    client.session_ = std::make_shared<SessionCell>();
    return client;
}

core::Result<MicrosoftAuthClient> MicrosoftAuthClient::create_default(std::shared_ptr<const SignInServices> services) {
    TenantConfig config = default_tenant_config(services->endpoints);
    return create(std::move(config), std::move(services));
}

core::AsyncMutex::Guard MicrosoftAuthClient::lock_session() const {
    // Never cancelled: every holder of the session lock finishes in bounded time (requests carry time-outs).
    return std::move(*session_->mutex.acquire(core::CancellationToken::never()));
}

std::string MicrosoftAuthClient::get_authorization_url(std::optional<std::string_view> login_hint) const {
    log::info(auth_module, "Generating authorization URL");
    std::string verifier = random_base64url(32);
    core::Sha256Digest digest = core::sha256(verifier);
    std::string challenge = core::base64_encode(digest, core::Base64Variant::UrlSafeNoPad);
    std::string csrf = random_base64url(16);

    std::string scope;
    for (std::string_view s : sign_in_scopes) {
        if (!scope.empty()) scope += ' ';
        scope += s;
    }
    std::string url = authorize_endpoint_ + "?" +
                      form_urlencode(FormFields{{"response_type", "code"},
                                                {"client_id", config_.client_id},
                                                {"state", csrf},
                                                {"code_challenge", challenge},
                                                {"code_challenge_method", "S256"},
                                                {"redirect_uri", services_->redirect_uri},
                                                {"scope", scope}});
    auto guard = lock_session();
    session_->data.csrf_token = std::move(csrf);
    session_->data.pkce_verifier = std::move(verifier);
    if (login_hint) url += "&login_hint=" + percent_encode_rfc3986(*login_hint);
    // The query carries the anti-forgery state and the user's address: the log gets the address without it.
    log::debug(auth_module, fmt::format("Authorization URL generated: {}", without_query(url)));
    return url;
}

core::Result<AzureTokenResponse> MicrosoftAuthClient::post_token_form(const std::string& body,
                                                                      const EndpointTexts& texts) const {
    core::http::Client http(services_->http_options);
    auto request = core::http::Request::post(token_endpoint_, body, "application/x-www-form-urlencoded");
    auto response = http.send(request, services_->shutdown);
    if (!response) {
        std::string text = fmt::format(fmt::runtime(texts.send_log), response.error().message);
        log::error(auth_module, text);
        return core::fail(SignInError::RequestFailed, text);
    }
    if (!response->is_success()) {
        std::string status = http_status_text(response->status, response->reason);
        log::error(auth_module, fmt::format(fmt::runtime(texts.status_log), status, response->body));
        // "invalid_grant" means the code or refresh token itself is refused (expired, revoked): trying it again
        // cannot succeed, which callers need to tell from a passing fault.
        const auto answer = core::Json::parse(response->body, nullptr, false);
        const bool refused = answer.is_object() && answer.contains("error") && answer["error"] == "invalid_grant";
        return core::fail(with_service_message(
            core::Error(refused ? SignInError::GrantRejected : SignInError::EndpointStatus,
                        fmt::format(fmt::runtime(texts.status_error), status, error_detail(response->body))),
            response->body));
    }
    auto parsed = core::json::parse_record<AzureTokenResponse>(response->body);
    if (!parsed) {
        std::string text = fmt::format(fmt::runtime(texts.parse_error), parsed.error().message());
        log::error(auth_module, text);
        return core::fail(SignInError::ResponseInvalid, text);
    }
    return std::move(*parsed);
}

core::Result<TokenResult> MicrosoftAuthClient::exchange_code(std::string_view code,
                                                             std::optional<std::string_view> state) const {
    log::info(auth_module, "Exchanging authorization code for token");
    auto guard = lock_session();
    SignInSession& session = session_->data;
    if (!session.csrf_token) return core::fail(SignInError::NoCsrfToken, "No CSRF token found in session");
    if (!state || *state != *session.csrf_token) {
        log::error(auth_module, "CSRF token mismatch");
        return core::fail(SignInError::CsrfMismatch, "CSRF token mismatch - potential security issue");
    }
    if (!session.pkce_verifier) return core::fail(SignInError::NoPkceVerifier, "No PKCE verifier found in session");
    std::string verifier = *session.pkce_verifier;
    // Spent: a second callback carrying the same state can no longer redeem anything.
    session.csrf_token.reset();
    session.pkce_verifier.reset();

    log::write("DEBUG", auth_module, "Sending manual token exchange request to Microsoft",
               core::Json{{"token_url", token_endpoint_},
                          {"client_id", config_.client_id},
                          {"redirect_uri", services_->redirect_uri},
                          {"code_length", code.size()},
                          {"code_verifier_length", verifier.size()}});
    std::string body = form_urlencode(FormFields{{"client_id", config_.client_id},
                                                 {"grant_type", "authorization_code"},
                                                 {"code", std::string(code)},
                                                 {"redirect_uri", services_->redirect_uri},
                                                 {"code_verifier", verifier}});
    log::write("DEBUG", auth_module, "Token exchange request parameters prepared",
               core::Json{{"grant_type", "authorization_code"},
                          {"has_client_id", true},
                          {"has_redirect_uri", true},
                          {"has_code_verifier", true}});
    static constexpr EndpointTexts texts{"Failed to send token exchange request: {}",
                                         "Token exchange failed with status {}: {}", "Token exchange failed ({}): {}",
                                         "Failed to parse token response: {}"};
    AzureTokenResponse response = TRY(post_token_form(body, texts));
    TokenResult result = TokenResult::from_response(response);
    log::write("INFO", auth_module, "Token exchange successful",
               core::Json{{"expires_in", result.expires_in}, {"has_refresh_token", result.refresh_token.has_value()}});

    StoredTokens stored{result.access_token, result.refresh_token,
                        services_->expires_at_after(result.expires_in),
                        config_.tenant_id};
    if (auto saved = services_->token_store->save_stored_tokens(service_name_, stored); !saved) {
        std::string text = "Failed to store tokens securely: " + saved.error().message();
        log::error(auth_module, text);
        return core::fail(core::Error(SignInError::StoreFailed, text).with_cause(saved.error()));
    }
    log::info(auth_module, "Tokens stored securely in system keychain/credential manager");
    return result;
}

core::Result<TokenResult> MicrosoftAuthClient::refresh_access_token(std::string_view refresh_token) const {
    log::info(auth_module, "Refreshing access token");
    log::write("DEBUG", auth_module, "Sending manual token refresh request to Microsoft",
               core::Json{{"token_url", token_endpoint_},
                          {"client_id", config_.client_id},
                          {"refresh_token_length", refresh_token.size()}});
    std::string body = form_urlencode(FormFields{{"client_id", config_.client_id},
                                                 {"grant_type", "refresh_token"},
                                                 {"refresh_token", std::string(refresh_token)}});
    static constexpr EndpointTexts texts{"Failed to send token refresh request: {}",
                                         "Token refresh failed with status {}: {}", "Token refresh failed ({}): {}",
                                         "Failed to parse token refresh response: {}"};
    AzureTokenResponse response = TRY(post_token_form(body, texts));
    TokenResult result = TokenResult::from_response(response);
    log::write("INFO", auth_module, "Token refresh successful",
               core::Json{{"expires_in", result.expires_in},
                          {"has_new_refresh_token", result.refresh_token.has_value()}});
    StoredTokens stored{result.access_token, result.refresh_token.value_or(std::string(refresh_token)),
                        services_->expires_at_after(result.expires_in),
                        config_.tenant_id};
    TRY(services_->token_store->save_stored_tokens(service_name_, stored));
    return result;
}

void MicrosoftAuthClient::logout() const {
    log::info(auth_module, "Logging out user");
    auto guard = lock_session();
    session_->data = SignInSession{};
    services_->token_store->delete_stored_tokens(service_name_);
    log::info(auth_module, "Logout successful - all tokens cleared");
}

std::optional<MicrosoftUser> MicrosoftAuthClient::current_user() const {
    auto guard = lock_session();
    return session_->data.current_user;
}

SignInSession MicrosoftAuthClient::session_snapshot() const {
    auto guard = lock_session();
    return session_->data;
}

}  // namespace lumora::auth
