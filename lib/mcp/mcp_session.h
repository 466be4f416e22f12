// McpSession: one JSON-RPC 2.0 conversation with a tool server over a Transport. Requests get increasing integer
// ids; each waits for its own answer with the caller's token and deadline, so no lock is held while a server
// works. Server-to-client requests are answered ("ping" with an empty result, anything else with "Method not
// found"), progress notifications go to the request that asked for them, other notifications are ignored.
//
// Once the transport reports that the peer is gone, or `close` was called, the session counts as cancelled: every
// waiting and later request fails with "Transport closed".
//
// Failure texts: "Transport closed", "Transport send error: {}", "Mcp error: {code}: {message}" (a JSON-RPC error
// answer), "Request timed out", "Cancelled".
//
// Thread-safety: every member may be called from any thread, requests concurrently. Destroying the session closes
// it (and with it the transport, ending a child process).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "mcp/transport.h"
#include "tools/external_tools.h"

namespace lumora::mcp {

enum class SessionError { TransportClosed, SendFailed, RemoteError, TimedOut, Cancelled };

struct ProgressUpdate {
    double progress = 0;
    std::optional<double> total;
    std::optional<std::string> message;
};
using ProgressFn = std::function<void(const ProgressUpdate&)>;

class McpSession final : public tools::ExternalToolService, private MessageSink {
public:
    // Takes the transport and starts receiving.
    static core::Result<std::shared_ptr<McpSession>> start(std::unique_ptr<Transport> transport);
    ~McpSession() override;
    McpSession(const McpSession&) = delete;
    McpSession& operator=(const McpSession&) = delete;

    // Sends `method` with `params` (an object, or none) and waits for its answer's "result". With `on_progress`,
    // the request carries a progress token and the server's progress notifications for it are passed on (on the
    // transport's thread). A request given up (time-out, cancel) is followed by "notifications/cancelled".
    core::Result<core::Json> request(std::string_view method, const std::optional<core::Json>& params,
                                     const core::CancellationToken& token, core::SteadyTime deadline,
                                     const ProgressFn& on_progress = {});
    core::Result<void> notify(std::string_view method, const std::optional<core::Json>& params,
                              const core::CancellationToken& token, core::SteadyTime deadline);

    // "tools/call" with the tool's own name; the raw "result" object.
    core::Result<core::Json> call_tool_raw(std::string_view tool, const std::optional<core::Json>& arguments,
                                           const core::CancellationToken& token, core::SteadyTime deadline,
                                           const ProgressFn& on_progress = {});

    // tools::ExternalToolService
    bool is_cancelled() const override;
    core::Result<tools::ExternalToolResult> call_tool(std::string_view tool, const std::optional<core::Json>& arguments,
                                                      const core::CancellationToken& token,
                                                      core::SteadyTime deadline) override;

    // Ends the session and its transport. Safe to call more than once.
    void close();
    // Why the session ended by itself (the transport's text); empty while open or after `close`.
    std::string end_reason() const;
    // The last lines the server wrote to its standard error (see Transport::error_output).
    std::string error_output() const;

private:
    struct Pending;
    explicit McpSession(std::unique_ptr<Transport> transport);

    void deliver(const core::Json& message) override;
    void closed(std::string_view reason) override;
    void answer_server_request(const core::Json& message);

    std::unique_ptr<Transport> transport_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int64_t, std::shared_ptr<Pending>> pending_;  // guarded by mutex_
    std::int64_t next_id_ = 0;                                 // guarded by mutex_
    bool ended_ = false;                                       // guarded by mutex_
    bool closed_by_us_ = false;                                // guarded by mutex_
    std::string end_reason_;                                   // guarded by mutex_
    std::once_flag close_once_;
};

// The tool-call result in the hub's form: the content items by kind (text kept), and the error flag.
tools::ExternalToolResult to_tool_result(const core::Json& result);

}  // namespace lumora::mcp
