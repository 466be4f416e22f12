// route_tool_call: every tool call of a chat run, image → video → web → shell → internal → external → unknown.
#include <nlohmann/json.hpp>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/concurrency_error.h"
#include "core/concurrency/one_shot.h"
#include "tools/internal_servers.h"
#include "tools/tool_error.h"
#include "tools/tool_groups.h"

namespace lumora::tools {
namespace {

constexpr std::string_view kExternalToolPrefix = "ext_";

// `call_tool` of the image, video and web servers: decode, run, or say why not.
std::string call_server_tool(const RouteTable& table, std::string_view name, const core::Json& arguments,
                             const core::CancellationToken& token) {
    const ToolRoute* route = table.find(name);
    if (!route) return tool_error_json("Unknown tool: " + std::string(name));
    auto text = route->run(arguments, token);
    return text ? std::move(*text) : tool_error_json(text.error().message());
}

// The shell tool may run for minutes: it runs on the blocking pool (never inline on the calling thread) while this
// thread waits for its text. Cancelling the run returns at once; the task's token, a child of the run's, tells the
// operation to stop the command.
std::string call_shell_tool(const InternalServers& servers, std::string_view name, core::Json arguments,
                            const core::CancellationToken& token) {
    const ToolRoute* route = servers.shellexec->find(name);
    if (!route) return tool_error_json("Unknown tool: " + std::string(name));
    auto [sender, receiver] = core::OneShot<std::string>::create();
    auto job = [run = route->run, name = std::string(name), arguments = std::move(arguments), log = servers.log,
                task_token = token.child(), sender = std::move(sender)]() mutable {
        std::string text;
        try {
            log("INFO", "shellexec_server", "call_tool: " + name);
            auto result = run(arguments, task_token);
            text = result ? std::move(*result) : tool_error_json(result.error().message());
        } catch (const std::exception& error) {
            text = tool_error_json(std::string("shell task panicked: ") + error.what());
        } catch (...) {
            text = tool_error_json("shell task panicked: unknown exception");
        }
        (void)sender.send(std::move(text));
    };
    if (auto spawned = servers.blocking_pool->spawn(std::move(job)); !spawned)
        return tool_error_json("shell task panicked: " + spawned.error().message());
    auto text = receiver.recv(token);
    // A command that stops because the run was cancelled reports the cancellation, not its partial output.
    if (token.is_cancelled()) return tool_error_json("cancelled by user");
    if (text) return std::move(*text);
    return tool_error_json("shell task panicked: " + text.error().message());
}

}  // namespace

std::string route_tool_call(const InternalServers& servers, std::string_view name, core::Json arguments,
                            const core::CancellationToken& token) {
    if (in_group(IMAGE_TOOLS, name) && servers.imagegen)
        return call_server_tool(*servers.imagegen, name, arguments, token);
    if (in_group(VIDEO_TOOLS, name) && servers.videogen)
        return call_server_tool(*servers.videogen, name, arguments, token);
    if (in_group(WEB_TOOLS, name) && servers.websearch)
        return call_server_tool(*servers.websearch, name, arguments, token);
    if (in_group(SHELL_TOOLS, name) && servers.shellexec)
        return call_shell_tool(servers, name, std::move(arguments), token);
    if (auto text = dispatch_internal_tool(servers, name, arguments, token)) return std::move(*text);
    if (name.starts_with(kExternalToolPrefix) && servers.external) {
        return external_result_text(
            call_external_tool_on(*servers.external, name, arguments, token, servers.external_call_timeout));
    }
    return tool_error_json("Unknown tool: " + std::string(name));
}

}  // namespace lumora::tools
