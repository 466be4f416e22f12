#include "chat/tooling/mcp_bridge.h"

#include <nlohmann/json.hpp>

#include "chat/run/tool_identity.h"
#include "core/concurrency/one_shot.h"
#include "core/json/reader.h"
#include "orvane/timeout_tool.h"

namespace lumora::chat {

bool is_tool_error_text(std::string_view text) {
    auto value = core::json::parse_value(text);
    if (!value || !value->is_object()) return false;
    auto it = value->find("error");
    if (it == value->end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    return false;
}

McpToolAdapter::McpToolAdapter(const tools::ToolDescriptor& descriptor,
                               std::shared_ptr<const tools::InternalServers> hub, orvane::Runtime runtime)
    : name_(descriptor.name),
      writes_(is_writing_tool(descriptor.name)),
      description_(descriptor.description.value_or("")),
      input_schema_(descriptor.input_schema ? descriptor.input_schema : tools::parameterless_schema()),
      hub_(std::move(hub)),
      runtime_(std::move(runtime)) {}

orvane::ToolSpec McpToolAdapter::spec() const { return orvane::ToolSpec::make(name_, description_, *input_schema_); }

orvane::ToolOutput McpToolAdapter::call(core::Json arguments, const orvane::ToolContext& context) {
    return mcp_bridge_call_tool(hub_, name_, std::move(arguments), context, runtime_);
}

namespace {

orvane::ToolOutput output_of(std::string text) {
    const bool failed = is_tool_error_text(text);
    return failed ? orvane::new_error_tool_result(std::move(text)) : orvane::new_text_tool_result(std::move(text));
}

}  // namespace

orvane::ToolOutput mcp_bridge_call_tool(const std::shared_ptr<const tools::InternalServers>& hub,
                                        const std::string& name, core::Json arguments,
                                        const orvane::ToolContext& context, const orvane::Runtime& runtime) {
    if (context.cancel.is_cancelled()) return orvane::new_error_tool_result(std::string(kToolCancelledText));

    struct Call {
        std::shared_ptr<const tools::InternalServers> hub;
        std::string name;
        core::Json arguments;
        core::CancellationToken token;
        std::string run() { return tools::route_tool_call(*hub, name, std::move(arguments), token); }
    };
    auto hub_call = std::make_shared<Call>(Call{hub, name, std::move(arguments), context.cancel});
    auto [sender, receiver] = core::OneShot<std::string>::create();
    auto job = [hub_call, sender = std::move(sender)]() mutable { (void)sender.send(hub_call->run()); };
    if (!runtime.executor || !runtime.executor->spawn(std::move(job))) {
        // No thread to race on (the job was dropped unrun): the call runs here and still sees the run's token.
        return output_of(hub_call->run());
    }
    auto text = receiver.recv(context.cancel);
    // Cancellation is looked at before the result, so a call that ends as the run stops still counts as cancelled.
    if (context.cancel.is_cancelled() || !text)
        return orvane::new_error_tool_result(std::string(kToolCancelledText));
    return output_of(std::move(*text));
}

std::shared_ptr<orvane::AgentTool> make_mcp_tool(const tools::ToolDescriptor& descriptor,
                                                 std::shared_ptr<const tools::InternalServers> hub,
                                                 std::chrono::nanoseconds timeout, orvane::Runtime runtime) {
    auto adapter = std::make_shared<McpToolAdapter>(descriptor, std::move(hub), runtime);
    return std::make_shared<orvane::TimeoutTool>(std::move(adapter), timeout, std::move(runtime));
}

}  // namespace lumora::chat
