// InternalServers: the registry of the internal tool servers, built once at start-up and shared by every chat run
// and command. It holds the route table of each server whose operations exist, the external-server manager, the
// feature switches, and where blocking tools run.
//
// A server whose operations are not given is absent: its tools are neither listed nor dispatched, and a call of
// one of its names ends as "Unknown tool: {}" like any other unknown name.
//
// The operations of the registry:
//  - `dispatch_internal_tool`: an internal tool by name (files, file system, documents, Microsoft 365,
//    organisation, scheduler groups): the tool's result text, or nullopt when the name is not served here.
//  - `route_tool_call`: every tool call of a chat run; always one text (image, video, web, shell, internal,
//    external, or the "Unknown tool: {}" error object). The shell tool runs on the blocking pool.
//  - `collect_mcp_tools`: the tools offered to a run, in a fixed order.
//  - `get_enabled_features` / `set_enabled_features`: the six switches.
//
// Thread-safety: the registry is immutable after `build_internal_servers`; every operation may run on any thread,
// any number at once. Only the feature switches change, under their lock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/executor.h"
#include "core/json/json_fwd.h"
#include "tools/documents/documents_server.h"
#include "tools/enabled_features.h"
#include "tools/external_tools.h"
#include "tools/files/files_server.h"
#include "tools/integrations/integrations_server.h"
#include "tools/media/media_server.h"
#include "tools/route_table.h"
#include "tools/scheduler/scheduler_server.h"
#include "tools/tool_log.h"
#include "tools/web/web_server.h"

namespace lumora::tools {

// What the registry is built from; each handle may be absent while its subsystem does not exist.
struct InternalServerHandles {
    std::shared_ptr<FilesOperations> files;
    std::shared_ptr<FilesystemOperations> filesystem;
    std::shared_ptr<DocumentOperations> documents;
    std::shared_ptr<IntegrationOperations> integrations;
    std::shared_ptr<OrgNavOperations> orgnav;
    std::shared_ptr<WebSearchOperations> websearch;
    std::shared_ptr<ImageGenOperations> imagegen;
    std::shared_ptr<VideoGeneration> videogen;
    std::shared_ptr<ShellExecOperations> shellexec;
    std::shared_ptr<SchedulerOperations> scheduler;
    std::shared_ptr<ExternalServerManager> external;
    // Where the shell tool runs (the application's blocking pool, which must outlive the registry); without it
    // the shell tool is not offered.
    core::Executor* blocking_pool = nullptr;
    // Time-out of one external tool call.
    std::chrono::milliseconds external_call_timeout = std::chrono::seconds(300);
    // Where log lines go; empty means the session log.
    ToolLog log;
};

struct InternalServers {
    std::optional<RouteTable> files;
    std::optional<RouteTable> filesystem;
    std::optional<RouteTable> documents;
    std::optional<RouteTable> integrations;
    std::optional<RouteTable> orgnav;
    std::optional<RouteTable> websearch;
    std::optional<RouteTable> imagegen;
    std::optional<RouteTable> videogen;
    std::optional<RouteTable> shellexec;
    std::optional<RouteTable> scheduler;
    std::shared_ptr<ExternalServerManager> external;
    std::shared_ptr<FeatureSwitches> enabled_features;
    core::Executor* blocking_pool = nullptr;
    std::chrono::milliseconds external_call_timeout{0};
    ToolLog log;
};

std::shared_ptr<const InternalServers> build_internal_servers(InternalServerHandles handles,
                                                              std::shared_ptr<FeatureSwitches> enabled_features);

std::optional<std::string> dispatch_internal_tool(const InternalServers& servers, std::string_view name,
                                                  const core::Json& arguments, const core::CancellationToken& token);

std::string route_tool_call(const InternalServers& servers, std::string_view name, core::Json arguments,
                            const core::CancellationToken& token);

std::vector<ToolDescriptor> collect_mcp_tools(const InternalServers& servers);

EnabledFeatures get_enabled_features(const InternalServers& servers);
void set_enabled_features(const InternalServers& servers, const EnabledFeatures& features);

}  // namespace lumora::tools
