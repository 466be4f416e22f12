/*
 * Turns a ConnectTarget into a live session and the list of tools to offer. A transport is chosen
 * and handed to a session, the handshake runs over it, the tool pages are gathered in full, and
 * only then are tools filtered and renamed. The session owns the transport and the local
 * connection holds the session, so an early return ends whatever was started. Failures after the
 * spawn go through `failed` or `session_failed`, which add the server's name and keep the bare
 * text as the cause.
 */
#include "mcp/server_connection.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "log/logger.h"
#include "mcp/external_server_error.h"
#include "mcp/http_transport.h"
#include "mcp/stdio_transport.h"

namespace lumora::mcp {

namespace {

constexpr std::string_view kConnectionLogModule = "mcp_external";
// A server's own tool name is cut to this in a log line.
constexpr std::size_t kLoggedNameBytes = 128;

// Accepts any value except null, so a caller that needs an object has to check for one. The value
// is copied, because the page it comes from is gone after its round of the listing loop.
std::shared_ptr<const core::Json> object_member(const core::Json& tool, const char* key) {
    auto it = tool.find(key);
    if (it == tool.end() || it->is_null()) return nullptr;
    return std::make_shared<const core::Json>(*it);
}

// A value of another type counts as missing, but an empty string is returned as it is; the tool
// name is therefore also tested for emptiness.
std::optional<std::string> text_member(const core::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Whole seconds are shown as such: 30000 gives "no answer within 30 s", 1500 gives "no answer
// within 1500 ms".
std::string wait_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? fmt::format("no answer within {} s", ms / 1000) : fmt::format("no answer within {} ms", ms);
}

// The failure text of a request made during the connection.
std::string failure_text(const core::Error& error, std::string_view step, std::chrono::milliseconds limit,
                         bool handshake) {
    // Comes before the handshake test, so a time-out reads the same in the handshake and in the
    // listing. Other listing errors keep the session's own text.
    if (error.is(SessionError::TimedOut)) return wait_text(limit);
    if (!handshake) return error.message();
    if (error.is(SessionError::TransportClosed)) return "connection closed: initialize response";
    if (error.is(SessionError::RemoteError)) {
        std::string text = error.message();
        // Swaps the session's prefix for another: "Mcp error: -32600: bad" becomes "JSON-RPC
        // error: -32600: bad".
        constexpr std::string_view prefix = "Mcp error: ";
        if (text.starts_with(prefix)) text.erase(0, prefix.size());
        return "JSON-RPC error: " + text;
    }
    if (error.is(SessionError::SendFailed)) {
        std::string text = error.message();
        constexpr std::string_view prefix = "Transport send error: ";
        if (text.starts_with(prefix)) text.erase(0, prefix.size());
        // With the step "send initialize request", a "Transport send error: Broken pipe" becomes
        // "Send message error Broken pipe, when send initialize request".
        return fmt::format("Send message error {}, when {}", text, step);
    }
    return error.message();
}

// Compares exactly, case included, with the server's own tool name; the caller filters before the
// exposed name replaces it.
bool allowed(const std::optional<std::vector<std::string>>& list, const std::string& tool) {
    if (!list || list->empty()) return true;
    return std::find(list->begin(), list->end(), tool) != list->end();
}

}  // namespace

core::Result<ServerConnection> open_server_connection(const ConnectTarget& target, const core::CancellationToken& token,
                                                      core::SteadyTime deadline) {
    // Used for the wording of a time-out only; the waits themselves end at the deadline. Without a
    // given limit the time left is rounded up, so 29999.4 ms reads as 30 s.
    const auto limit = target.time_limit.value_or(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    // The error carries the bare failure text as its cause: it is what the server's status shows.
    auto failed = [&](std::string text) {
        return core::fail(make_error(ExternalServerError::ConnectionFailed, target.name, text).with_cause(core::Error(text)));
    };

    std::unique_ptr<Transport> transport;
    if (target.remote_url) {
        transport = std::make_unique<HttpTransport>(HttpSpec{.url = *target.remote_url, .bearer = target.bearer});
    } else {
        auto child = StdioTransport::spawn(
            StdioSpec{.program = target.command, .arguments = target.arguments, .environment = target.environment});
        if (!child) {
            // A program that could not be started gets its own error code and passes the spawn
            // error on as the cause, apart from servers that started and then failed.
            return core::fail(make_error(ExternalServerError::SpawnFailed, target.name, child.error().message())
                                  .with_cause(child.error()));
        }
        transport = std::move(*child);
    }
    auto opened = McpSession::start(std::move(transport));
    // There is no session yet to ask for error output, so the plain `failed` is used.
    if (!opened) return failed(opened.error().message());
    ServerConnection connection;
    connection.session = std::move(*opened);
    McpSession& session = *connection.session;
    // A server that fails while connecting usually said why on its standard error: its last lines go along.
    auto session_failed = [&](std::string text) {
        // Gives texts such as "connection closed: initialize response; stderr: no config".
        if (std::string output = session.error_output(); !output.empty()) text += "; stderr: " + output;
        return failed(std::move(text));
    };

    core::Json params = core::Json::object();
    params["protocolVersion"] = kProtocolVersion;
    // No client capabilities are announced, which fits the session: it answers every server
    // request except "ping" with "Method not found".
    params["capabilities"] = core::Json::object();
    params["clientInfo"] = core::Json{{"name", target.client_name}, {"version", target.client_version}};
    auto initialized = session.request("initialize", params, token, deadline);
    if (!initialized) return session_failed(failure_text(initialized.error(), "send initialize request", limit, true));
    // The presence of "protocolVersion" is what marks the answer as an initialize result; its
    // value is not compared. The answer quoted in the error is limited to 512 bytes.
    if (!initialized->is_object() || !initialized->contains("protocolVersion"))
        return failed("expect initialized result, but received: " +
                      std::string(core::cut_at_bytes(core::json::write_record(*initialized), 512)));
    // Has to stand between the initialize answer and the first "tools/list": the protocol has the
    // client confirm the handshake before normal requests.
    if (auto sent = session.notify("notifications/initialized", std::nullopt, token, deadline); !sent)
        return session_failed(failure_text(sent.error(), "send initialized notification", limit, true));
    connection.instructions = text_member(*initialized, "instructions");

    std::optional<std::string> cursor;
    std::vector<tools::ToolDescriptor> listed;
    for (std::size_t page = 0;; ++page) {
        // Tested before each request: with a maximum of 100, pages 0 to 99 are fetched, and a
        // cursor on the last of them fails the whole connection instead of keeping a partial list.
        if (page == target.max_tool_pages)
            return failed(fmt::format("the tool listing did not end within {} pages", target.max_tool_pages));
        std::optional<core::Json> list_params;
        // The first request goes out without params; later ones return the server's cursor
        // unchanged.
        if (cursor) list_params = core::Json{{"cursor", *cursor}};
        auto answer = session.request("tools/list", list_params, token, deadline);
        if (!answer) return session_failed(failure_text(answer.error(), "list tools", limit, false));
        const auto tools = answer->is_object() ? answer->find("tools") : answer->end();
        // A page without a "tools" array fails the connection, whereas an entry in it that is no
        // object or has no name is skipped by itself.
        if (!answer->is_object() || tools == answer->end() || !tools->is_array()) return failed("Unexpected response type");
        for (const auto& tool : *tools) {
            if (!tool.is_object()) continue;
            auto name = text_member(tool, "name");
            if (!name || name->empty()) continue;
            tools::ToolDescriptor descriptor;
            descriptor.name = *name;
            descriptor.title = text_member(tool, "title");
            descriptor.description = text_member(tool, "description");
            if (descriptor.description && descriptor.description->size() > kMaxToolDescriptionBytes)
                descriptor.description = std::string(core::cut_at_bytes(*descriptor.description, kMaxToolDescriptionBytes));
            descriptor.input_schema = object_member(tool, "inputSchema");
            // A missing or non-object schema is replaced by the one for a tool without parameters.
            // Any other goes through bounded_input_schema, which may leave a null pointer; the
            // filter loop below tests for that.
            if (!descriptor.input_schema || !descriptor.input_schema->is_object())
                descriptor.input_schema = tools::parameterless_schema();
            else
                descriptor.input_schema = bounded_input_schema(*descriptor.input_schema);
            descriptor.output_schema = object_member(tool, "outputSchema");
            descriptor.annotations = object_member(tool, "annotations");
            descriptor.icons = object_member(tool, "icons");
            descriptor.meta = object_member(tool, "_meta");
            listed.push_back(std::move(descriptor));
        }
        cursor = text_member(*answer, "nextCursor");
        // A missing, null or non-string "nextCursor" ends the listing.
        if (!cursor) break;
    }

    // Counts the entries collected above, so nameless ones are not included.
    connection.listed = listed.size();
    std::unordered_set<std::string> exposed_names;
    std::size_t kept = 0;
    for (auto& tool : listed) {
        if (!allowed(target.allowed_tools, tool.name)) continue;
        // Counted straight after the whitelist, so the later refusals do not look like filtering.
        // With 10 tools listed, 4 allowed and 1 of those refused for its schema, the log says 4/10
        // and 3 tools are returned.
        ++kept;
        // Shortened for the log lines only; the full name is used for the exposed name and for
        // calls.
        const std::string shown(core::cut_at_bytes(tool.name, kLoggedNameBytes));
        if (!tool.input_schema) {
            log::warn(kConnectionLogModule,
                      fmt::format("Server '{}': tool '{}' left out: its input schema is over {} bytes", target.name,
                                  shown, kMaxToolSchemaBytes));
            continue;
        }
        if (auto refused = refused_property_name(*tool.input_schema)) {
            log::warn(kConnectionLogModule,
                      fmt::format("Server '{}': tool '{}' left out: its input schema names a property the model "
                                  "providers refuse: '{}'",
                                  target.name, shown, core::repair_utf8(core::cut_at_bytes(*refused, kLoggedNameBytes))));
            continue;
        }
        std::string exposed = exposed_tool_name(target.name, tool.name);
        // Runs after the schema checks, so a refused tool does not occupy a name. Of two tools
        // with the same exposed name, the one listed first stays.
        if (!exposed_names.insert(exposed).second) {
            log::warn(kConnectionLogModule, fmt::format("Server '{}': tool '{}' left out: its exposed name '{}' is taken",
                                                        target.name, shown, exposed));
            continue;
        }
        // The server's name is saved before it is overwritten, as "tools/call" needs it while the
        // exposed name is ours alone.
        tool.remote_name = std::move(tool.name);
        tool.name = std::move(exposed);
        connection.tools.push_back(std::move(tool));
    }
    if (kept < connection.listed) {
        log::info(kConnectionLogModule, fmt::format("Server '{}': filtered tools {}/{} (allowed_tools whitelist)", target.name,
                                       kept, connection.listed));
    }
    return connection;
}

}  // namespace lumora::mcp
