// OAuthCallbackServer: the loopback listeners that receive the identity platform's redirect after the user signed
// in. Each `start_oauth_callback_server` starts a pair, on 127.0.0.1 and on ::1 at the callback port; whichever
// receives the callback emits "microsoft-oauth-callback" ({code, state} or {error, error_description}) and answers
// the browser with a Spanish page. A pair started with the pending sign-in's anti-forgery state takes only a
// callback that carries that state; the code exchange still checks it.
//
// A pair keeps serving until it received a callback that carries a code or an error (the first one wins, later
// ones get an empty 500), until its time-out, or until shutdown: a stray request (a page icon, another path, a
// callback without parameters or with another state) is answered (404 for another path) and does not end the
// sign-in. When a pair still
// waits, a new pair cannot bind the port and logs why; the waiting pair serves the redirect.
// The sockets are bound without SO_REUSEPORT, so no other listener can share the port.
//
// Any local program can reach the listeners while they wait, so each request's head is read within bounds (414,
// 431 or 408 at once, see core::http::HeadBoundServer), a connection that sends nothing is closed after
// `idle_timeout`, and each listener serves at most `max_connections` at once, a new connection taking the place
// of the oldest that is not being answered: connections that trickle or stay silent cannot keep the browser's
// redirect out.
//
// Thread-safety: every member may be called from any thread. The destructor stops every pair and joins their
// threads; events are emitted from the listeners' threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/endpoints.h"
#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "core/event_sink.h"

namespace lumora::auth {

struct OAuthCallbackOptions {
    int port = 9898;  // 0: each listener takes a free port (tests)
    // How long a pair waits for the callback before it stops and frees the port.
    std::chrono::milliseconds listen_timeout{std::chrono::minutes(10)};
    // A connection's wait for a request, and for each next bytes of it.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(5)};
    // From a head's first byte to its end; a browser sends it at once.
    std::chrono::milliseconds head_deadline{std::chrono::seconds(10)};
    // Connections each listener serves at once.
    std::size_t max_connections = 32;

    // The options with the callback port of `endpoints`; fails when it is not a port number (1 to 65535).
    static core::Result<OAuthCallbackOptions> from_endpoints(const config::Endpoints& endpoints);
};

class OAuthCallbackServer {
public:
    OAuthCallbackServer(core::EventSink& events, OAuthCallbackOptions options,
                        core::CancellationToken shutdown = core::CancellationToken::never());
    ~OAuthCallbackServer();
    OAuthCallbackServer(const OAuthCallbackServer&) = delete;
    OAuthCallbackServer& operator=(const OAuthCallbackServer&) = delete;

    // Starts a new pair of listeners and returns at once; bind failures are only logged. An empty
    // `expected_state` lets a callback with any state (or none) through.
    void start_oauth_callback_server(std::string expected_state = {});

    // The ports the latest pair's listeners bound (IPv4 first, 0 for a listener that could not bind), once both
    // have tried; for tests that listen on port 0.
    std::vector<int> wait_bound_ports();
    // Pairs whose listeners are still serving.
    std::size_t running_pairs();

    struct Pair;

private:
    core::EventSink& events_;
    const OAuthCallbackOptions options_;
    const core::CancellationToken shutdown_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Pair>> pairs_;
};

// The query parsing of the callback: pieces split at "&" and "=", a piece without "=" skipped, anything after a
// second "=" ignored, values form-decoded, a later key replacing an earlier one. Keys are taken unchanged.
std::vector<std::pair<std::string, std::string>> parse_callback_query(std::string_view query);

}  // namespace lumora::auth
