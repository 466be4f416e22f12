// SignInServices: what every auth client of the process shares: the service addresses (identity platform, Graph,
// callback port from Endpoints), the redirect URI registered for the applications, the HTTP settings of the token
// and Graph requests, the protected token store, the clock and the process's shutdown token (which aborts a
// request in flight).
//
// The token and Graph requests carry explicit time-outs: the sign-in commands hold the session locks across them,
// so a stalled endpoint must not hold every sign-in command for ever.
// Thread-safety: immutable once made; shared by handle.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "auth/token_store.h"
#include "config/endpoints.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/clock.h"
#include "core/http/client_options.h"

namespace lumora::auth {

struct SignInServices {
    config::Endpoints endpoints;
    // "http://localhost:{callback port}/auth/callback"
    std::string redirect_uri;
    core::http::ClientOptions http_options;
    std::shared_ptr<const TokenStore> token_store;
    const core::Clock* clock = &core::system_clock();
    core::CancellationToken shutdown = core::CancellationToken::never();

    // Time-outs of every token-endpoint and Graph request.
    static constexpr std::chrono::seconds connect_timeout{10};
    static constexpr std::chrono::seconds request_timeout{30};

    static std::shared_ptr<const SignInServices> make(config::Endpoints endpoints,
                                                      std::shared_ptr<const TokenStore> token_store,
                                                      const core::Clock& clock = core::system_clock(),
                                                      core::CancellationToken shutdown = core::CancellationToken::never());

    // The current Unix time in whole seconds, from `clock`.
    std::int64_t now_unix_seconds() const;
    // The current Unix time plus `lifetime_seconds`, saturating instead of overflowing.
    std::int64_t expires_at_after(std::uint64_t lifetime_seconds) const;
};

// An answer's status as the sign-in's error texts show it: "400 Bad Request".
std::string http_status_text(int status, std::string_view reason_sent);

}  // namespace lumora::auth
