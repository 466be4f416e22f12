// External tool calls: how the hub reaches the tools of the connected external tool servers, listed as
// "ext_<server>_<tool>" (or a mapped name where that is not a name the model providers accept).
//
// The server table belongs to the external-server manager (declared here as the narrow view the hub needs):
// `find_server` copies one entry under the table's read lock and releases it before returning, so no call ever
// waits on a server while holding the table. An exposed name is resolved to the connected server that lists it,
// and the call carries the tool's own name on that server. For the failure texts of names no connected server
// lists, a server name may itself contain "_": its possible server names are looked up in the table, not split at
// the first underscore alone. Every call
// has a time-out of its own and stops when the caller's token is cancelled.
//
// Thread-safety: every function may be called from any thread; implementations of the interfaces must allow it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/deadline.h"
#include "core/error.h"
#include "core/json/json_fwd.h"
#include "tools/tool_descriptor.h"
#include "tools/tool_result_bound.h"

namespace lumora::tools {

enum class ExternalServerError { ServerNotFound, NotConnected, ToolCallFailed, ToolNotFound };

// "Server '{}' not found", "Server '{}' is not connected"; the other two take two texts each.
core::Error make_error(ExternalServerError code, std::string_view server);
// ToolCallFailed: (server, failure) "Tool call failed on server '{}': {}"; ToolNotFound: (tool, server)
// "Tool '{}' not found on server '{}'".
core::Error make_error(ExternalServerError code, std::string_view first, std::string_view second);

// One content item of a tool-call result; `text` is set for text items only.
struct ExternalContent {
    enum class Kind { Text, Image, Audio, Resource, ResourceLink };
    Kind kind = Kind::Text;
    std::string text;
};

struct ExternalToolResult {
    std::vector<ExternalContent> content;
    std::optional<bool> is_error;
};

// The running protocol service of a connected server.
class ExternalToolService {
public:
    virtual ~ExternalToolService() = default;
    virtual bool is_cancelled() const = 0;
    // Sends "tools/call" with the tool name and, when given, the arguments object. Returns the result, or an
    // error describing the failure; gives up when the token is cancelled or the deadline passes.
    virtual core::Result<ExternalToolResult> call_tool(std::string_view tool, const std::optional<core::Json>& arguments,
                                                       const core::CancellationToken& token, core::SteadyTime deadline) = 0;
};

// A copy of one entry of the server table.
struct ExternalServerEntry {
    std::string name;
    std::shared_ptr<ExternalToolService> service;  // null while not connected
    std::vector<ToolDescriptor> tools;             // exposed tools under their exposed names
    bool connected() const { return service && !service->is_cancelled(); }
};

class ExternalServerManager {
public:
    virtual ~ExternalServerManager() = default;
    // The entry of the server named exactly `name`, copied under the table's read lock; nullopt when none.
    virtual std::optional<ExternalServerEntry> find_server(std::string_view name) const = 0;
    // The entry of the connected server that lists the exposed tool name `tool`, first in table order; nullopt
    // when none does (the caller then finds the server by the name's pieces).
    virtual std::optional<ExternalServerEntry> find_server_of_tool(std::string_view tool) const { return std::nullopt; }
    // The exposed tools of every connected server, in the table's order; a name already listed by an earlier server
    // is not listed again.
    virtual std::vector<ToolDescriptor> list_external_tools() const = 0;
    // The connected servers' instructions for the system prompt: "Instrucciones del servidor '{}':\n{}" blocks
    // joined by a blank line; empty when none.
    virtual std::string server_instructions() const { return {}; }
};

// Calls the external tool with exposed name `name`: the tool-call result, or the ExternalServerError. A result
// that is not back within `timeout` fails with ToolCallFailed.
core::Result<ExternalToolResult> call_external_tool_on(const ExternalServerManager& manager, std::string_view name,
                                                       const core::Json& arguments, const core::CancellationToken& token,
                                                       std::chrono::milliseconds timeout);

// The most one external call's result may put into the conversation (and so into the stored thread, and into
// every later request of that thread), in bytes of its text.
// (the bound of every tool result).
inline constexpr std::size_t kMaxExternalResultBytes = kMaxToolResultBytes;

// The result text of an external call: the text items joined with "\n" (the tool error object when the server
// flagged an error), or the tool error object of the failure. A text longer than kMaxExternalResultBytes keeps its
// first kMaxExternalResultBytes (whole characters) and ends in a note, in English and Spanish, of the bound and of
// how much the server sent: "\n\n... [output truncated at 50000 bytes: the server sent N bytes in K items /
// resultado recortado a 50000 bytes: el servidor envió N bytes en K elementos]".
std::string external_result_text(const core::Result<ExternalToolResult>& outcome);

// `text` bounded as external_result_text bounds a result (for a failure's text, which may carry the server's).
std::string bounded_external_text(std::string_view text);

}  // namespace lumora::tools
