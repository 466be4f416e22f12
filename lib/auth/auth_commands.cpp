/*
 * Takes a Microsoft sign-in from the first authorization URL to the sign-out, on a SignInContext
 * shared by all the commands. An interactive login needs two calls: the first leaves a client and
 * the typed address in auth_state, and the second trades the redirect's code for tokens with that
 * client. After a restart, the client is built again from the stored tokens instead. Both ways end
 * by giving the token manager the access token and the client. Commands that use auth_state take
 * its `lock` before a slot's own lock.
 */
#include "auth/auth_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/service_message.h"
#include "auth/sign_in_error.h"
#include "log/logger.h"

namespace lumora::auth {

using core::json::field;

// The strings are the JSON keys, and the type of the unnamed Tag selects the overload. The static
// is built once, on the first call, even with several threads, and the returned reference stays
// valid while the program runs.
const core::json::Record<StartMicrosoftLoginArgs>& json_record(core::json::Tag<StartMicrosoftLoginArgs>) {
    static const core::json::Record<StartMicrosoftLoginArgs> record("StartMicrosoftLoginArgs",
                                                                    field("email", &StartMicrosoftLoginArgs::email));
    return record;
}

const core::json::Record<CompleteMicrosoftLoginArgs>& json_record(core::json::Tag<CompleteMicrosoftLoginArgs>) {
    static const core::json::Record<CompleteMicrosoftLoginArgs> record(
        "CompleteMicrosoftLoginArgs", field("code", &CompleteMicrosoftLoginArgs::code),
        field("state", &CompleteMicrosoftLoginArgs::state));
    return record;
}

const core::json::Record<AuthStatus>& json_record(core::json::Tag<AuthStatus>) {
    static const core::json::Record<AuthStatus> record("AuthStatus",
                                                       field("is_authenticated", &AuthStatus::is_authenticated),
                                                       field("user", &AuthStatus::user),
                                                       field("has_stored_tokens", &AuthStatus::has_stored_tokens));
    return record;
}

namespace {

constexpr std::string_view commands_module = "auth_commands";

// The result is dereferenced unchecked, which relies on a wait that cannot be cancelled. Callers
// keep the guard in a named local; a temporary would be gone at the end of the statement.
core::AsyncMutex::Guard hold(core::AsyncMutex& mutex) {
    // Sign-in locks are waited for without a deadline: their holders finish in bounded time.
    return std::move(*mutex.acquire(core::CancellationToken::never()));
}

// The cause keeps the original error, whose kind would otherwise be hidden behind
// SignInError::Command.
core::Error command_error(std::string text, const core::Error& cause) {
    return core::Error(SignInError::Command, std::move(text)).with_cause(cause);
}

core::Error command_error(std::string text) { return core::Error(SignInError::Command, std::move(text)); }

// The view borrows the characters, so the string must outlive it. An absent string stays absent
// and does not become an empty one.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The domain of an address, for log lines that must not name the user.
std::string_view domain_of(std::string_view email) {
    // Cuts at the first '@': "user@host" gives "host". Without one the result is empty, not the
    // input, so a mistyped address stays out of the log.
    auto at = email.find('@');
    return at == std::string_view::npos ? std::string_view() : email.substr(at + 1);
}

}  // namespace

// First half of the interactive login: returns the URL to open and leaves behind the callback
// server, the address and the client that complete_microsoft_login needs. No token is obtained
// here.
core::Result<std::string> start_microsoft_login(SignInContext& context, const StartMicrosoftLoginArgs& args) {
    log::write("INFO", commands_module, "Starting Microsoft login flow",
               core::Json{{"email_domain", domain_of(args.email)}});
    TenantConfig tenant = resolve_tenant_config(args.email, context.services->endpoints);
    log::write("INFO", commands_module, "Tenant resolved", core::Json{{"tenant_id", tenant.tenant_id}});
    // `tenant` is moved away here, so its id has to be logged before.
    auto client = MicrosoftAuthClient::create(std::move(tenant), context.services);
    if (!client) {
        log::error(commands_module, fmt::format("Failed to create auth client: {}", client.error().message()));
        return core::fail(command_error(sign_in_failure_text("No se pudo iniciar la autenticación", client.error()),
                                        client.error()));
    }
    // Comes before the snapshot below, so that the snapshot shows the session as this call leaves
    // it.
    std::string url = client->get_authorization_url(args.email);
    // The listeners take only the redirect that carries this sign-in's state.
    context.callback_server.start_oauth_callback_server(client->session_snapshot().csrf_token.value_or(""));
    // Held to the end, so that address and client change together for whoever takes `lock` first.
    // The order, `lock` and then a slot's lock, is the same in the other commands; a different one
    // could deadlock.
    auto state = hold(context.auth_state.lock);
    {
        auto email = hold(context.auth_state.login_email_lock);
        context.auth_state.login_email = args.email;
    }
    auto slot = hold(context.auth_state.auth_client_lock);
    // Replaces the client of an earlier start or session: after two starts, the exchange uses the
    // second one's client. The token manager is not touched until the login completes.
    context.auth_state.auth_client = std::move(*client);
    log::info(commands_module, "Authorization URL generated successfully");
    return url;
}

core::Result<MicrosoftUser> complete_microsoft_login(SignInContext& context, const CompleteMicrosoftLoginArgs& args) {
    log::info(commands_module, "Completing Microsoft login with authorization code");
    // Held until return, across both network calls: the other commands that need this lock wait
    // meanwhile, and the client cannot be replaced between the exchange and the profile.
    auto state = hold(context.auth_state.lock);
    std::optional<std::string> login_email;
    {
        auto email = hold(context.auth_state.login_email_lock);
        login_email = context.auth_state.login_email;
    }
    auto slot = hold(context.auth_state.auth_client_lock);
    if (!context.auth_state.auth_client) {
        log::error(commands_module, "No auth client found in state");
        track_login_event(context.telemetry, "failure", "interactive", view(login_email), "no_auth_client");
        return core::fail(command_error("Authentication session not found. Please start login again."));
    }
    // Refers into the shared slot, valid while `slot` is held. Being const, it cannot be moved out
    // of auth_state when set_auth_client receives it.
    const MicrosoftAuthClient& client = *context.auth_state.auth_client;
    auto tokens = client.exchange_code(args.code, view(args.state));
    if (!tokens) {
        const std::string& message = tokens.error().message();
        log::error(commands_module, fmt::format("Failed to exchange code for token: {}", message));
        track_login_event(context.telemetry, "failure", "interactive", view(login_email), "token_exchange", message);
        return core::fail(command_error(sign_in_failure_text("No se pudo completar la autenticación", tokens.error()),
                                        tokens.error()));
    }
    log::debug(commands_module, fmt::format("Token exchange successful, expires_in: {}", tokens->expires_in));
    auto user = client.fetch_user_profile(tokens->access_token);
    if (!user) {
        const std::string& message = user.error().message();
        log::error(commands_module, fmt::format("Failed to get user info: {}", message));
        // The sign-in failed: the tokens the exchange stored must not stay behind to be restored later.
        client.services().token_store->delete_stored_tokens(client.service_name());
        track_login_event(context.telemetry, "failure", "interactive", view(login_email), "user_info", message);
        // A refused organisation is already the Spanish sentence the user needs.
        std::string shown = user.error().is(SignInError::DomainNotAllowed)
                                ? message
                                : sign_in_failure_text("No se pudo obtener la información del usuario", user.error());
        return core::fail(command_error(std::move(shown), user.error()));
    }
    // This function tells the token manager nothing until the profile is accepted. expires_in is a
    // duration, so it is joined with the current time here.
    context.token_manager->update_cached_token(tokens->access_token,
                                               expiry_after(context.services->clock->system_now(), tokens->expires_in));
    context.token_manager->set_auth_client(client);
    log::info(commands_module, "Microsoft login completed successfully");
    track_login_event(context.telemetry, "success", "interactive", user->email);
    // Sent once the token manager has both token and client, so a listener can count on the new
    // session.
    context.events.emit("oauth-login-complete", core::Json{{"success", true}, {"email", user->email}});
    context.remote_config_poller.start_remote_config_poller();
    return std::move(*user);
}

// Answers from the client in memory without reading the token store, so after a restart it gives
// nobody until the session is restored, even when tokens are stored.
std::optional<MicrosoftUser> get_current_user(SignInContext& context) {
    log::debug(commands_module, "Getting current authenticated user");
    auto state = hold(context.auth_state.lock);
    auto slot = hold(context.auth_state.auth_client_lock);
    if (!context.auth_state.auth_client) {
        log::debug(commands_module, "No auth client initialized");
        return std::nullopt;
    }
    auto user = context.auth_state.auth_client->current_user();
    log::debug(commands_module, user ? "User found in session state" : "No user in session state");
    return user;
}

// Takes no auth_state lock, so it does not wait behind a login in progress. A failed load counts
// as no tokens. Expiry is not looked at: an expired token still gives is_authenticated true, since
// a restore may refresh it.
AuthStatus check_auth_status(SignInContext& context) {
    log::debug(commands_module, "Checking authentication status");
    auto tokens = context.services->token_store->load_stored_tokens(sign_in_service_name);
    const bool stored = tokens.has_value();
    log::debug(commands_module, fmt::format("Has stored tokens: {}", stored));
    // A session whose refresh token the service refused is over until the next sign-in, whatever is stored.
    const bool refused = stored && tokens->refresh_token && context.token_manager &&
                         context.token_manager->grant_refused(*tokens->refresh_token);
    // Stored but refused tokens give {false, nullopt, true}. The && chain above dereferences
    // `tokens` only when they were loaded, and without a token manager nothing counts as refused.
    return AuthStatus{stored && !refused, std::nullopt, stored};
}

// The auth_state locks are taken only near the end, after the network calls, so a slow restore
// does not hold up the commands that need them.
core::Result<MicrosoftUser> restore_microsoft_session(SignInContext& context) {
    log::info(commands_module, "Attempting to restore Microsoft session from stored tokens");
    // The tokens are filed under the one sign-in service name, so they are read before any client is built: with
    // nobody signed in, the start's check ends here without loading the network library for the clients' address
    // checks.
    auto stored = context.services->token_store->load_stored_tokens(sign_in_service_name);
    if (!stored) {
        log::warn(commands_module, fmt::format("No stored tokens found: {}", stored.error().message()));
        return core::fail(command_error(
            fmt::format("No stored authentication session found: {}", stored.error().message()), stored.error()));
    }
    // Only the success of this creation counts: the probe is discarded, and the client put to use
    // is built below for the chosen tenant.
    if (auto probe = MicrosoftAuthClient::create_default(context.services); !probe) {
        log::error(commands_module, fmt::format("Failed to create auth client: {}", probe.error().message()));
        return core::fail(command_error(
            fmt::format("Failed to initialize authentication: {}", probe.error().message()), probe.error()));
    }
    const config::Endpoints& endpoints = context.services->endpoints;
    TenantConfig secondary = secondary_tenant_config(endpoints);
    // Only a stored id equal to the secondary tenant's picks that one; a missing or different id
    // falls to the default. The check against the user's address further down catches a wrong
    // choice.
    TenantConfig tenant = stored->tenant_id && *stored->tenant_id == secondary.tenant_id
                              ? std::move(secondary)
                              : default_tenant_config(endpoints);
    log::write("INFO", commands_module, "Tenant resolved for session restore",
               core::Json{{"tenant_id", tenant.tenant_id}});
    auto client = MicrosoftAuthClient::create(std::move(tenant), context.services);
    if (!client) {
        log::error(commands_module,
                   fmt::format("Failed to create tenant-aware auth client: {}", client.error().message()));
        return core::fail(command_error(
            fmt::format("Failed to initialize authentication: {}", client.error().message()), client.error()));
    }

    std::string access_token;
    core::SystemTime expiry;
    // The one refresh in flight: the token manager may be refreshing the same stored token right now.
    const auto refresh_stored = [&]() -> core::Result<void> {
        // Callers must have checked stored->refresh_token, which is dereferenced below.
        // `refreshed` carries expires_in out of the callback, whose return value has room for the
        // access token alone.
        std::optional<TokenResult> refreshed;
        // The callback must not take the auth_state locks: logout_microsoft holds them while it
        // waits for a refresh in flight, so each would wait for the other.
        auto outcome = context.token_manager->refresh_exclusively([&]() -> core::Result<std::string> {
            // On an error TRY leaves before `refreshed` is set, which is why `outcome` is checked
            // before `refreshed` is read.
            auto result = TRY(context.token_manager->refresh_grant(*client, *stored->refresh_token));
            refreshed = result;
            return result.access_token;
        });
        if (!outcome) {
            const std::string& message = outcome.error().message();
            log::error(commands_module, fmt::format("Token refresh failed: {}", message));
            track_login_event(context.telemetry, "failure", "session_restore", std::nullopt, "token_refresh", message);
            return core::fail(
                command_error(fmt::format("Failed to refresh authentication session: {}", message), outcome.error()));
        }
        log::info(commands_module, "Token refreshed successfully");
        access_token = refreshed->access_token;
        expiry = expiry_after(context.services->clock->system_now(), refreshed->expires_in);
        return {};
    };
    // Limits a restore to one refresh: a token just renewed and still refused is not renewed
    // again.
    bool renewed = false;
    if (!stored->is_expired(context.services->now_unix_seconds())) {
        log::debug(commands_module, "Stored token is still valid");
        access_token = stored->access_token;
        // A stored time that cannot be converted counts as one hour from now.
        expiry = unix_seconds_to_time(*stored->expires_at)
                     .value_or(context.services->clock->system_now() + std::chrono::hours(1));
    } else {
        log::info(commands_module, "Stored token is expired, attempting refresh");
        if (!stored->refresh_token) {
            log::error(commands_module, "No refresh token available");
            track_login_event(context.telemetry, "failure", "session_restore", std::nullopt, "no_refresh_token");
            return core::fail(command_error("Session expired and cannot be refreshed. Please login again."));
        }
        TRY(refresh_stored());
        renewed = true;
    }

    auto user = client->fetch_user_profile(access_token);
    // Only a refusal leads to a refresh; a network failure says nothing about the token.
    // refresh_stored overwrites both access_token and expiry, so the values handed over below are
    // the new ones.
    if (!user && user.error().is(SignInError::AccessRefused) && !renewed && stored->refresh_token) {
        // Graph refused a token that has not expired (a revoked session): the refresh token may still be good.
        log::warn(commands_module, "The stored access token was refused before its expiry, refreshing");
        TRY(refresh_stored());
        user = client->fetch_user_profile(access_token);
    }
    if (!user) {
        const std::string& message = user.error().message();
        log::error(commands_module, fmt::format("Failed to get user info: {}", message));
        // A refused account must not stay restorable; a passing network failure keeps the session for later.
        if (user.error().is(SignInError::DomainNotAllowed)) {
            context.services->token_store->delete_stored_tokens(client->service_name());
        }
        track_login_event(context.telemetry, "failure", "session_restore", std::nullopt, "user_info", message);
        // A refused organisation is already the Spanish sentence the user needs.
        std::string shown = user.error().is(SignInError::DomainNotAllowed)
                                ? message
                                : sign_in_failure_text("No se pudo obtener la información del usuario", user.error());
        return core::fail(command_error(std::move(shown), user.error()));
    }
    // The profile's address decides which tenant the user belongs to. For example, tokens stored
    // without a tenant id are tried with the default one, and a user whose address resolves to the
    // secondary tenant is sent to log in again.
    TenantConfig expected = resolve_tenant_config(user->email, endpoints);
    if (expected.tenant_id != client->config().tenant_id) {
        log::write("WARN", commands_module, "Tenant mismatch detected during session restore, forcing re-login",
                   core::Json{{"expected_tenant", expected.tenant_id},
                              {"restored_tenant", client->config().tenant_id}});
        track_login_event(context.telemetry, "failure", "session_restore", user->email, "tenant_mismatch");
        // Acts on the local client, which has not yet been put in auth_state or given to
        // set_auth_client.
        client->logout();
        return core::fail(command_error("Tenant mismatch: please login again with your email."));
    }
    context.token_manager->update_cached_token(access_token, expiry);
    // Must precede the move into auth_state below, after which *client is no longer fit for use.
    context.token_manager->set_auth_client(*client);
    auto state = hold(context.auth_state.lock);
    auto slot = hold(context.auth_state.auth_client_lock);
    context.auth_state.auth_client = std::move(*client);
    log::info(commands_module, "Session restored successfully");
    track_login_event(context.telemetry, "success", "session_restore", user->email);
    context.remote_config_poller.start_remote_config_poller();
    return std::move(*user);
}

// Refreshes whatever the token's expiry. Success gives true and failure an error, so false is not
// returned.
core::Result<bool> refresh_microsoft_session(SignInContext& context) {
    log::info(commands_module, "Refreshing Microsoft access token");
    auto state = hold(context.auth_state.lock);
    auto slot = hold(context.auth_state.auth_client_lock);
    if (!context.auth_state.auth_client) {
        log::error(commands_module, "No auth client found in state");
        return core::fail(command_error("No active authentication session"));
    }
    const MicrosoftAuthClient& client = *context.auth_state.auth_client;
    auto outcome = context.token_manager->refresh_exclusively([&]() -> core::Result<std::string> {
        // Read inside the exclusive section: a refresh that has just finished may have stored a
        // new refresh token, and one read earlier could be out of date.
        auto stored = client.services().token_store->load_stored_tokens(client.service_name());
        if (!stored) {
            log::error(commands_module, fmt::format("Failed to retrieve stored tokens: {}", stored.error().message()));
            return core::fail(command_error(
                fmt::format("Failed to retrieve authentication tokens: {}", stored.error().message()), stored.error()));
        }
        if (!stored->refresh_token) {
            log::error(commands_module, "No refresh token available");
            return core::fail(command_error("No refresh token available. Please login again."));
        }
        auto result = context.token_manager->refresh_grant(client, *stored->refresh_token);
        if (!result) {
            log::error(commands_module, fmt::format("Token refresh failed: {}", result.error().message()));
            return core::fail(command_error(fmt::format("Failed to refresh token: {}", result.error().message()),
                                            result.error()));
        }
        context.token_manager->update_cached_token(result->access_token,
                                                   expiry_after(context.services->clock->system_now(), result->expires_in));
        return result->access_token;
    });
    // Passed on as it is: errors made in the callback are already command errors.
    if (!outcome) return core::fail(outcome.error());
    log::info(commands_module, "Token refreshed successfully");
    return true;
}

// Both locks are held to the end, so no login or refresh command can work on auth_state between
// the steps.
void logout_microsoft(SignInContext& context) {
    log::info(commands_module, "Logging out Microsoft user");
    auto state = hold(context.auth_state.lock);
    auto slot = hold(context.auth_state.auth_client_lock);
    // First take the client from the token manager: this waits for any refresh in flight, so none can write the
    // token file again after it is deleted below.
    context.token_manager->set_auth_client(std::nullopt);
    if (context.auth_state.auth_client) {
        context.auth_state.auth_client->logout();
    } else {
        // No client after a restart, yet the credentials of the last session must not survive a sign-out.
        context.services->token_store->delete_stored_tokens(sign_in_service_name);
    }
    context.token_manager->invalidate();
    // Emptied only after logout() has used the client; from here on the refresh command answers
    // "No active authentication session".
    context.auth_state.auth_client.reset();
    // Comes before the remote state is emptied: in the other order, a poll still under way could
    // fill it again.
    context.remote_config_poller.supersede();
    context.remote_config.remote_state().apply({}, std::nullopt);
    log::info(commands_module, "Logout completed successfully");
}

}  // namespace lumora::auth
