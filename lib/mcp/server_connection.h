// Connecting one external tool server: start the transport (a child process over standard input/output, or the
// server's streamable-HTTP address), the protocol handshake ("initialize" with protocol version "2025-03-26",
// then "notifications/initialized"), the tool listing page by page, the allowed-tools filter and the exposed names
// (tool_listing.h: "ext_<server>_<tool>" where the providers accept it, a mapped name otherwise). Everything runs under one deadline; on any failure whatever was started is ended (the
// child is killed with its process group) before the error returns.
//
// Thread-safety: `open_server_connection` holds no shared state; call it from any thread, without any lock held.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/deadline.h"
#include "core/error.h"
#include "mcp/mcp_session.h"
#include "mcp/tool_listing.h"
#include "tools/tool_descriptor.h"

namespace lumora::mcp {

inline constexpr const char* kProtocolVersion = "2025-03-26";
struct ConnectTarget {
    std::string name;
    // A child process: the program as given (no search of PATH), its arguments and its whole environment.
    std::string command;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    // A streamable-HTTP server (used instead of the command when present) and its bearer token.
    std::optional<std::string> remote_url;
    std::optional<std::string> bearer;
    std::optional<std::vector<std::string>> allowed_tools;  // absent or empty: every tool
    std::string client_name = "lumora";
    std::string client_version = "0.0.0";
    std::size_t max_tool_pages = 100;  // a server whose cursors never end is refused
    // The attempt's time limit as the caller gave it, for the failure text at the deadline.
    std::optional<std::chrono::milliseconds> time_limit;
};

struct ServerConnection {
    std::shared_ptr<McpSession> session;
    // Kept tools under their exposed names, in the server's order. A tool is left out (and logged) when its exposed
    // name repeats an earlier one or its input schema stays over the bound.
    std::vector<tools::ToolDescriptor> tools;
    std::optional<std::string> instructions;
    std::size_t listed = 0;  // tools the server listed before filtering
};

// SpawnFailed (the system's text) or ConnectionFailed (the handshake's or the listing's text, "connection closed:
// initialize response" for a server that ended before answering, "no answer within {n} ms" at the deadline).
core::Result<ServerConnection> open_server_connection(const ConnectTarget& target, const core::CancellationToken& token,
                                                      core::SteadyTime deadline);

}  // namespace lumora::mcp
