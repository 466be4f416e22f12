// ClientOptions: the settings of a core::http::Client. Time-outs left empty do not apply. Set the fields, or chain
// the `with_…` calls: ClientOptions().with_connect_timeout(60s).with_total_timeout(120s).
#pragma once

#include <chrono>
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

    ClientOptions& with_connect_timeout(std::chrono::milliseconds t) { connect_timeout = t; return *this; }
    ClientOptions& with_idle_timeout(std::chrono::milliseconds t) { idle_timeout = t; return *this; }
    ClientOptions& with_total_timeout(std::chrono::milliseconds t) { total_timeout = t; return *this; }
    ClientOptions& with_user_agent(std::string agent) { user_agent = std::move(agent); return *this; }
    ClientOptions& with_insecure_remote_http(bool allow = true) { allow_insecure_remote_http = allow; return *this; }
};

}  // namespace core::http
