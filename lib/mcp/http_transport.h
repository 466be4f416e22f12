// HttpTransport: a tool server reached over streamable HTTP. Every message is POSTed to the server's address;
// the answer is either one JSON body or an event stream whose messages (progress notifications, then the
// response) are handed to the session as they arrive, on the sending thread. The session id the server assigns
// at initialisation is sent with every later request, and the session is ended with DELETE on close.
//
// A bearer token, when given, goes with every request as "Authorization: Bearer …"; the HTTP client refuses plain
// http to any host but a loopback one, so a token never travels in clear.
//
// Thread-safety: see transport.h; concurrent sends are concurrent POSTs.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "mcp/transport.h"

namespace lumora::mcp {

struct HttpSpec {
    std::string url;
    std::optional<std::string> bearer;
    std::size_t max_message_bytes = std::size_t{16} << 20;
    std::chrono::milliseconds connect_timeout{30000};
};

class HttpTransport final : public Transport {
public:
    explicit HttpTransport(HttpSpec spec);
    ~HttpTransport() override;

    core::Result<void> start(MessageSink& sink) override;
    core::Result<void> send(const std::string& message, const core::CancellationToken& token,
                            core::SteadyTime deadline) override;
    bool answers_inline() const override { return true; }
    void close() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumora::mcp
