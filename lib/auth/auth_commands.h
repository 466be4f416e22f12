// The sign-in commands' logic, one function per front-end command with the command's arguments and result
// (the command table wires them): start_microsoft_login, complete_microsoft_login, get_current_user,
// check_auth_status, restore_microsoft_session, refresh_microsoft_session and logout_microsoft. Their argument
// and result records carry the JSON forms. Failures are the texts the front end receives as the command's error
// string (SignInError::Command, the inner error as cause for the log): the steps of an interactive sign-in answer
// a Spanish sentence with only the service's own message added; the other commands answer English texts.
//
// Thread-safety: commands run on any thread, several at once; they take the sign-in locks in the order of
// AuthSessionState. Every member of SignInContext must outlive the commands.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "auth/auth_session_state.h"
#include "auth/login_telemetry.h"
#include "auth/microsoft_user.h"
#include "auth/oauth_callback_server.h"
#include "auth/remote_config_poller.h"
#include "auth/sign_in_services.h"
#include "auth/token_manager.h"
#include "core/event_sink.h"
#include "core/json/record.h"

namespace lumora::auth {

struct SignInContext {
    std::shared_ptr<const SignInServices> services;
    AuthSessionState& auth_state;
    std::shared_ptr<TokenManager> token_manager;
    OAuthCallbackServer& callback_server;
    core::EventSink& events;
    RemoteConfigPoller& remote_config_poller;
    RemoteConfigService& remote_config;
    TelemetryService* telemetry = nullptr;  // absent: no sign-in telemetry
};

struct StartMicrosoftLoginArgs {
    std::string email;
};
const core::json::Record<StartMicrosoftLoginArgs>& json_record(core::json::Tag<StartMicrosoftLoginArgs>);

struct CompleteMicrosoftLoginArgs {
    std::string code;
    std::optional<std::string> state;  // absent and null both mean none was presented
};
const core::json::Record<CompleteMicrosoftLoginArgs>& json_record(core::json::Tag<CompleteMicrosoftLoginArgs>);

struct AuthStatus {
    bool is_authenticated = false;
    std::optional<MicrosoftUser> user;  // always null from check_auth_status
    bool has_stored_tokens = false;
};
const core::json::Record<AuthStatus>& json_record(core::json::Tag<AuthStatus>);

// The authorization URL for the address's organisation; starts the callback listeners first.
core::Result<std::string> start_microsoft_login(SignInContext& context, const StartMicrosoftLoginArgs& args);
// Redeems the code, reads the profile, installs the session, emits "oauth-login-complete", starts the poller.
// A failure after the exchange deletes the tokens it stored.
core::Result<MicrosoftUser> complete_microsoft_login(SignInContext& context, const CompleteMicrosoftLoginArgs& args);
// The profile of this run's sign-in, or nullopt.
std::optional<MicrosoftUser> get_current_user(SignInContext& context);
// Whether a readable token set is stored.
AuthStatus check_auth_status(SignInContext& context);
// Resumes the stored session (refreshing an expired token) and installs it like a sign-in.
core::Result<MicrosoftUser> restore_microsoft_session(SignInContext& context);
// Refreshes the session's token on demand; true on success.
core::Result<bool> refresh_microsoft_session(SignInContext& context);
// Signs out: the token file is always deleted and the cache always emptied, the poller is superseded and the
// remote configuration forgotten. Never fails.
void logout_microsoft(SignInContext& context);

}  // namespace lumora::auth
