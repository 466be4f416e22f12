// AuthSessionState: the sign-in state the commands share: the auth client of the sign-in started (or restored)
// last, and the e-mail address given to the last `start_microsoft_login`. Created once at start-up, empty.
//
// Thread-safety: each value sits behind its own AsyncMutex, held across the network requests of a command. Lock
// order, in every command: `lock` (the record), then `login_email_lock` or `auth_client_lock`, then the client's
// sign-in session, then the token manager's locks.
#pragma once

#include <optional>
#include <string>

#include "auth/microsoft_auth_client.h"
#include "core/concurrency/async_mutex.h"

namespace lumora::auth {

struct AuthSessionState {
    core::AsyncMutex lock;

    core::AsyncMutex login_email_lock;
    std::optional<std::string> login_email;

    core::AsyncMutex auth_client_lock;
    std::optional<MicrosoftAuthClient> auth_client;
};

}  // namespace lumora::auth
