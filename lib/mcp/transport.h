// Transport: how the JSON-RPC messages of one tool-server session travel. A transport sends one message at a time
// and hands every message it receives to the session's `MessageSink`, from its own reader thread (standard input
// and output) or from the sending thread while the answer to that message streams in (HTTP).
//
// Thread-safety: `send` may be called from several threads at once; `close` may be called from any thread, more than
// once, and makes every later `send` fail.
#pragma once

#include <string>
#include <string_view>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/deadline.h"
#include "core/error.h"
#include "core/json/json_fwd.h"

namespace lumora::mcp {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // One message received, already parsed.
    virtual void deliver(const core::Json& message) = 0;
    // The peer is gone (the child ended, its output closed); `reason` is the transport's text.
    virtual void closed(std::string_view reason) = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Starts receiving: from now on received messages go to `sink`, which must outlive the transport's use.
    virtual core::Result<void> start(MessageSink& sink) = 0;
    // Sends one JSON-RPC message. HTTP delivers the answers of this message before returning; a failure here is the
    // transport's text ("Transport send error: …").
    virtual core::Result<void> send(const std::string& message, const core::CancellationToken& token,
                                    core::SteadyTime deadline) = 0;
    // True when the answer to a request is always delivered inside its `send`.
    virtual bool answers_inline() const = 0;
    // Ends the exchange: a child process is ended with its process group, an HTTP session is closed.
    virtual void close() = 0;
    // The last lines the peer wrote to its standard error (bounded, one printable line each), for the text of a
    // failure; empty when there are none or the transport has no such channel.
    virtual std::string error_output() const { return {}; }
};

}  // namespace lumora::mcp
