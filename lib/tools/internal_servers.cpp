#include "tools/internal_servers.h"

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "tools/tool_error.h"
#include "tools/tool_groups.h"

namespace lumora::tools {
namespace {

enum class EntryLine { None, Name, NameAndArguments };

struct DispatchTarget {
    const std::optional<RouteTable>* table;
    std::string_view module;
    EntryLine entry_line;
};

std::optional<DispatchTarget> dispatch_target(const InternalServers& s, std::string_view name) {
    if (in_group(FILES_TOOLS, name)) return DispatchTarget{&s.files, "files_server", EntryLine::NameAndArguments};
    if (in_group(FILESYSTEM_TOOLS, name)) return DispatchTarget{&s.filesystem, "filesystem_server", EntryLine::Name};
    if (in_group(DOCUMENT_TOOLS, name)) return DispatchTarget{&s.documents, "documents_server", EntryLine::Name};
    if (in_group(CALENDAR_TOOLS, name) || in_group(MEETING_TOOLS, name) || in_group(EMAIL_TOOLS, name) ||
        in_group(TEAMS_TOOLS, name) || in_group(ONENOTE_TOOLS, name) || in_group(SYNC_TOOLS, name))
        return DispatchTarget{&s.integrations, "", EntryLine::None};
    if (in_group(ORGNAV_TOOLS, name)) return DispatchTarget{&s.orgnav, "", EntryLine::None};
    if (in_group(SCHEDULER_TOOLS, name))
        return DispatchTarget{&s.scheduler, "scheduler_server", EntryLine::NameAndArguments};
    return std::nullopt;
}

constexpr std::size_t kPreviewBytes = 300;
constexpr std::size_t kLoggedArgumentBytes = 4096;

}  // namespace

std::shared_ptr<const InternalServers> build_internal_servers(InternalServerHandles h,
                                                              std::shared_ptr<FeatureSwitches> enabled_features) {
    auto s = std::make_shared<InternalServers>();
    s->log = h.log ? std::move(h.log) : session_tool_log();
    if (h.files) s->files = files_tool_schemas(h.files);
    if (h.filesystem) s->filesystem = filesystem_tool_schemas(h.filesystem);
    if (h.documents) s->documents = document_tool_schemas(h.documents);
    if (h.integrations) s->integrations = integration_tool_schemas(h.integrations);
    if (h.orgnav) s->orgnav = orgnav_tool_schemas(h.orgnav);
    if (h.websearch) s->websearch = websearch_tool_schemas(h.websearch);
    if (h.imagegen) s->imagegen = imagegen_tool_schemas(h.imagegen);
    if (h.videogen) s->videogen = videogen_tool_schemas(h.videogen, s->log);
    if (h.shellexec && h.blocking_pool) s->shellexec = shellexec_tool_schemas(h.shellexec);
    if (h.scheduler) s->scheduler = scheduler_tool_schemas(h.scheduler);
    s->external = std::move(h.external);
    s->enabled_features = enabled_features ? std::move(enabled_features)
                                           : std::make_shared<FeatureSwitches>(EnabledFeatures{});
    s->blocking_pool = h.blocking_pool;
    s->external_call_timeout = h.external_call_timeout;
    return s;
}

std::optional<std::string> dispatch_internal_tool(const InternalServers& servers, std::string_view name,
                                                  const core::Json& arguments, const core::CancellationToken& token) {
    auto target = dispatch_target(servers, name);
    if (!target || !target->table->has_value()) return std::nullopt;
    const RouteTable& table = **target->table;
    const std::string tool(name);

    if (target->entry_line == EntryLine::Name) {
        servers.log("INFO", target->module, "call_tool: " + tool);
    } else if (target->entry_line == EntryLine::NameAndArguments) {
        // The arguments come from the model: a log line shows at most kLoggedArgumentBytes of them.
        const std::string text = core::json::write_sorted(arguments);
        std::string shown(core::cut_at_bytes(text, kLoggedArgumentBytes));
        if (shown.size() < text.size()) shown += "...";
        servers.log("INFO", target->module, "call_tool: " + tool + " with args: " + shown);
    }

    std::string result;
    if (const ToolRoute* route = table.find(name)) {
        auto text = route->run(arguments, token);
        if (!text) {
            // A decoding failure: the operation did not run, and the files server writes no result line.
            const bool documents = target->table == &servers.documents;
            return documents ? documents_error_result(text.error().message()) : tool_error_json(text.error().message());
        }
        result = std::move(*text);
    } else {
        result = tool_error_json("Unknown tool: " + tool);
    }

    if (target->table == &servers.files) {
        servers.log("DEBUG", "files_server",
                    "call_tool result for " + tool + ": " + std::to_string(result.size()) +
                        " chars, preview: " + std::string(core::cut_at_bytes(result, kPreviewBytes)));
    }
    return result;
}

std::vector<ToolDescriptor> collect_mcp_tools(const InternalServers& servers) {
    // Held until the external tools are listed, so a change of the switches waits for running collections.
    auto guard = servers.enabled_features->lock.acquire_read(core::CancellationToken::never());
    const EnabledFeatures features = servers.enabled_features->value;

    std::vector<ToolDescriptor> tools;
    auto append_all = [&tools](const std::optional<RouteTable>& table) {
        if (!table) return;
        for (const auto& route : table->routes()) tools.push_back(route.descriptor);
    };
    append_all(servers.files);
    append_all(servers.filesystem);
    append_all(servers.documents);
    if (servers.integrations) {
        for (const auto& route : servers.integrations->routes()) {
            const std::string_view name = route.descriptor.name;
            bool offered = false;
            if (in_group(SYNC_TOOLS, name)) offered = true;
            else if (in_group(CALENDAR_TOOLS, name) || in_group(MEETING_TOOLS, name)) offered = features.calendar;
            else if (in_group(EMAIL_TOOLS, name)) offered = features.email;
            else if (in_group(TEAMS_TOOLS, name)) offered = features.teams;
            else if (in_group(ONENOTE_TOOLS, name)) offered = features.onenote;
            if (offered) tools.push_back(route.descriptor);
        }
    }
    if (features.orgnav) append_all(servers.orgnav);
    if (features.web_search) append_all(servers.websearch);
    append_all(servers.imagegen);
    append_all(servers.videogen);
    append_all(servers.shellexec);
    append_all(servers.scheduler);
    if (servers.external) {
        for (auto& tool : servers.external->list_external_tools()) tools.push_back(std::move(tool));
    }
    return tools;
}

EnabledFeatures get_enabled_features(const InternalServers& servers) {
    auto guard = servers.enabled_features->lock.acquire_read(core::CancellationToken::never());
    return servers.enabled_features->value;
}

void set_enabled_features(const InternalServers& servers, const EnabledFeatures& features) {
    auto guard = servers.enabled_features->lock.acquire_write(core::CancellationToken::never());
    servers.enabled_features->value = features;
}

}  // namespace lumora::tools
