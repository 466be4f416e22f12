/*
 * Turns the exposed name of an external tool into a call on the server that owns it, and the
 * outcome into text of limited size. A call first resolves the name to a private copy of the
 * server's entry, then checks the connection, then the tool list, and then sends the request with
 * a deadline; a failure at any step comes back as an ExternalServerError. The outcome then goes
 * through external_result_text, which joins the text items or builds the tool error object. Both
 * result and failure texts are held to the same bound.
 */
#include "tools/external_tools.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text/utf8.h"

#include "tools/tool_error.h"
#include "tools/tool_result_bound.h"

namespace lumora::tools {
namespace {

// resolve() drops as many characters as this has: "ext_git_log" leaves "git_log".
constexpr std::string_view kExternalPrefix = "ext_";

std::string quoted_template(std::string_view before, std::string_view value, std::string_view after) {
    std::string out(before);
    out += value;
    out += after;
    return out;
}

// The pointer leads into entry.tools, so it holds only while that entry is alive and its list
// unchanged. Names are compared exactly, including case.
const ToolDescriptor* exposed(const ExternalServerEntry& entry, std::string_view name) {
    for (const auto& tool : entry.tools)
        if (tool.name == name) return &tool;
    return nullptr;
}

bool exposes(const ExternalServerEntry& entry, std::string_view name) { return exposed(entry, name) != nullptr; }

// Owns its entry and strings instead of viewing the table or the caller's name, so it stays valid
// after the table's lock is released.
struct ResolvedTool {
    ExternalServerEntry entry;
    std::string server;
    std::string tool;
};

// The tool's name on its server: the one its descriptor keeps, else the exposed name with its server prefix removed.
std::string server_tool_name(const ResolvedTool& resolved, std::string_view name) {
    const ToolDescriptor* tool = exposed(resolved.entry, name);
    return tool && !tool->remote_name.empty() ? tool->remote_name : resolved.tool;
}

// Finds the server of an exposed name. Every underscore after the prefix is a possible end of the server name;
// the first candidate whose server lists the exact name wins, else the first candidate whose server exists (its
// checks then give the error). Names whose first split leaves an empty part are refused as before.
core::Result<ResolvedTool> resolve(const ExternalServerManager& manager, std::string_view name) {
    // Tried first because a mapped name need not have the prefixed form at all. Without a
    // remote_name in the descriptor, the name still has to be split below to learn the tool's own
    // name.
    if (auto entry = manager.find_server_of_tool(name)) {
        const ToolDescriptor* tool = exposed(*entry, name);
        if (tool && !tool->remote_name.empty()) {
            // Both strings are copied before the entry is moved, because they are read from it.
            std::string server = entry->name, own = tool->remote_name;
            return ResolvedTool{std::move(*entry), std::move(server), std::move(own)};
        }
    }
    const std::string_view rest = name.substr(kExternalPrefix.size());
    const auto first = rest.find('_');
    if (first == std::string_view::npos) return core::fail(make_error(ExternalServerError::ToolNotFound, name, ""));
    const std::string_view first_server = rest.substr(0, first);
    // Refuses "ext__log" (no server part) and "ext_git_" (no tool part).
    if (first_server.empty() || first + 1 == rest.size())
        return core::fail(make_error(ExternalServerError::ToolNotFound, name, first_server));

    std::optional<ResolvedTool> fallback;
    // "ext_my_srv_log" is tried as server "my" with tool "srv_log", then as "my_srv" with "log".
    // An underscore at the very end is not a split, as it would leave no tool name.
    for (auto split = first; split != std::string_view::npos && split + 1 < rest.size(); split = rest.find('_', split + 1)) {
        auto entry = manager.find_server(rest.substr(0, split));
        if (!entry) continue;
        ResolvedTool candidate{std::move(*entry), std::string(rest.substr(0, split)), std::string(rest.substr(split + 1))};
        if (exposes(candidate.entry, name)) return candidate;
        // Keeping the first match means the shortest existing server name supplies the error when
        // no candidate lists the tool.
        if (!fallback) fallback = std::move(candidate);
    }
    if (fallback) return std::move(*fallback);
    return core::fail(make_error(ExternalServerError::ServerNotFound, first_server));
}

// The first kMaxExternalResultBytes of `text` (whole characters) and the note of what was left out.
std::string cut_external_text(std::string_view text, std::size_t total, std::size_t items) {
    // `total` comes separately because `text` may already be a shortened prefix. The item count is
    // mentioned only when there are several.
    const std::string counted = items > 1 ? fmt::format(" in {} items", items) : std::string();
    const std::string contados = items > 1 ? fmt::format(" en {} elementos", items) : std::string();
    return cut_tool_result(text, total, "the server", "el servidor", counted, contados);
}

}  // namespace

// The two overloads hand over to each other the codes they do not word themselves. Each code has
// its text in exactly one of them, so a call passes over at most once; a new code worded in
// neither would make them call each other without end.
core::Error make_error(ExternalServerError code, std::string_view server) {
    switch (code) {
    case ExternalServerError::ServerNotFound:
        return core::Error(code, quoted_template("Server '", server, "' not found"));
    case ExternalServerError::NotConnected:
        return core::Error(code, quoted_template("Server '", server, "' is not connected"));
    case ExternalServerError::ToolCallFailed:
    case ExternalServerError::ToolNotFound:
        break;
    }
    return make_error(code, server, "");
}

core::Error make_error(ExternalServerError code, std::string_view first, std::string_view second) {
    switch (code) {
    case ExternalServerError::ToolCallFailed:
        return core::Error(code, "Tool call failed on server '" + std::string(first) + "': " + std::string(second));
    case ExternalServerError::ToolNotFound:
        return core::Error(code, "Tool '" + std::string(first) + "' not found on server '" + std::string(second) + "'");
    case ExternalServerError::ServerNotFound:
    case ExternalServerError::NotConnected:
        break;
    }
    return make_error(code, first);
}

core::Result<ExternalToolResult> call_external_tool_on(const ExternalServerManager& manager, std::string_view name,
                                                       const core::Json& arguments, const core::CancellationToken& token,
                                                       std::chrono::milliseconds timeout) {
    auto resolved = resolve(manager, name);
    if (!resolved) return core::fail(std::move(resolved.error()));
    auto& [entry, server, tool] = *resolved;
    // Checked before the tool list, so that a known but disconnected server is reported as such
    // and not as lacking the tool.
    if (!entry.connected()) return core::fail(make_error(ExternalServerError::NotConnected, server));
    // Reached with a missing tool only through the fallback of resolve(); its other results have
    // already been matched against the list.
    if (!exposes(entry, name)) return core::fail(make_error(ExternalServerError::ToolNotFound, tool, server));

    // The table is no longer held: only this call's copy of the service handle keeps the connection reachable.
    std::optional<core::Json> call_arguments;
    // Arguments that are not an object, such as null or an array, are left out of the call.
    if (arguments.is_object()) call_arguments = arguments;
    // Taken after the name is resolved, so the lookup does not use up the server's time.
    const auto deadline = core::deadline_in(timeout);
    auto result = entry.service->call_tool(server_tool_name(*resolved, name), call_arguments, token, deadline);
    if (result) return result;
    std::string failure = result.error().message();
    // A time-out is recognised by the clock, not by the service's message. Cancellation takes
    // precedence and keeps the service's own text. A timeout of 30000 reads "30s", one of 1500
    // reads "1500ms".
    if (!token.is_cancelled() && std::chrono::steady_clock::now() >= deadline) {
        const auto ms = timeout.count();
        failure = "no answer within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms");
    }
    return core::fail(make_error(ExternalServerError::ToolCallFailed, entry.name, failure));
}

std::string external_result_text(const core::Result<ExternalToolResult>& outcome) {
    if (!outcome) return tool_error_json(bounded_external_text(outcome.error().message()));
    // The text items joined, kept only up to just past the bound: the rest is counted, not copied.
    std::string joined;
    std::size_t total = 0, items = 0;
    for (const auto& item : outcome->content) {
        if (item.kind != ExternalContent::Kind::Text) continue;
        const std::size_t separator = items == 0 ? 0 : 1;
        if (joined.size() <= kMaxExternalResultBytes) {
            if (separator != 0) joined += '\n';
            // Allows one byte past the bound, so a text that is too long stays longer than the
            // bound after this copy.
            joined.append(item.text, 0, kMaxExternalResultBytes + 1 - std::min(joined.size(), kMaxExternalResultBytes));
        }
        // Full sizes are added even when little or nothing was copied. With a bound of 50000,
        // items of 30000 and 40000 bytes give a total of 70001, newline included, while `joined`
        // stops at 50001.
        total += separator + item.text.size();
        ++items;
    }
    // At or below the bound nothing was left out, so `joined` is the whole text and can be moved.
    std::string text = total > kMaxExternalResultBytes ? cut_external_text(joined, total, items) : std::move(joined);
    // An absent flag counts as success. The text is cut before it is wrapped, so the error object
    // stays complete JSON.
    if (outcome->is_error.value_or(false)) return tool_error_json(text);
    return text;
}

std::string bounded_external_text(std::string_view text) {
    if (text.size() <= kMaxExternalResultBytes) return std::string(text);
    return cut_external_text(text, text.size(), 1);
}

}  // namespace lumora::tools
