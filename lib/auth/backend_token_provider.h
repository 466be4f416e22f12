// BackendTokenProvider: where model clients routed through the organisation's back end get the signed-in user's
// bearer token. The sign-in session's token manager implements it; the model clients only ask for a token per
// request and never store it.
//
// Thread-safety: implementations guard their own state; `get_token` may be called from any thread at once.
#pragma once

#include <string>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"

namespace lumora::auth {

class BackendTokenProvider {
public:
    virtual ~BackendTokenProvider() = default;

    // A short description for log lines (never the token).
    virtual std::string debug_text() const = 0;

    // The current access token, refreshed first when it is about to expire. On failure the error's message is
    // the token manager's text ("User not authenticated. Please sign in with Microsoft.", …).
    virtual core::Result<std::string> get_token(const core::CancellationToken& token) = 0;
};

}  // namespace lumora::auth
