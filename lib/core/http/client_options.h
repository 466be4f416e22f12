// ClientOptions: the settings of a core::http::Client. Time-outs left empty do not apply. Set the fields, or chain
// the `with_…` calls: ClientOptions().with_connect_timeout(60s).with_total_timeout(120s).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace core::http {

struct ClientOptions {
    // Name resolution plus TCP and TLS set-up.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // No byte received or sent for this long while the caller waits on the exchange (a stream's consumer that
    // does not pull is not counted).
    std::optional<std::chrono::milliseconds> idle_timeout;
    // The whole exchange, body included; for streamed bodies it runs until the body ends.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Sent as User-Agent unless a request sets its own; empty sends none.
    std::string user_agent;
    // Let plain http reach hosts that are not loopback (keyless model servers on the local network). Never set it
    // for a request that carries a key or a token.
    bool allow_insecure_remote_http = false;
    // The largest body a call takes in, counted over the whole stream for `open`. A longer body aborts the
    // exchange and the call (or the stream's `next`) fails with HttpErrorKind::TooLarge. Empty: no limit (for
    // downloads that go straight to a file).
    std::optional<std::size_t> max_body_bytes = std::size_t{128} << 20;
    // The body of an answer outside 2xx only explains the status, so it is cut here instead of failing the call:
    // the answer arrives with its status and the first bytes of its body, marked `body_truncated`.
    std::size_t max_error_body_bytes = std::size_t{64} << 10;
    // An HTTP proxy ("http://host:port") that every request goes through, tunnelled with CONNECT whatever the
    // target's scheme. Empty: libcurl's environment settings (https_proxy, http_proxy, no_proxy) apply to hosts
    // that are not loopback.
    std::string tunnel_proxy;

    ClientOptions& with_connect_timeout(std::chrono::milliseconds t) { connect_timeout = t; return *this; }
    ClientOptions& with_idle_timeout(std::chrono::milliseconds t) { idle_timeout = t; return *this; }
    ClientOptions& with_total_timeout(std::chrono::milliseconds t) { total_timeout = t; return *this; }
    ClientOptions& with_user_agent(std::string agent) { user_agent = std::move(agent); return *this; }
    ClientOptions& with_insecure_remote_http(bool allow = true) { allow_insecure_remote_http = allow; return *this; }
    ClientOptions& with_max_body_bytes(std::optional<std::size_t> n) { max_body_bytes = n; return *this; }
    ClientOptions& with_max_error_body_bytes(std::size_t n) { max_error_body_bytes = n; return *this; }
    ClientOptions& with_tunnel_proxy(std::string url) { tunnel_proxy = std::move(url); return *this; }
};

}  // namespace core::http
