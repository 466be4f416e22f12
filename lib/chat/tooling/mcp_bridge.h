// The tool bridge: every tool that a chat run offers from the tool hub is an McpToolAdapter, an agent tool whose
// call is one `route_tool_call` of the hub, raced against the run's cancellation. Adapters of the tools that
// change files or run commands report that they write, so the engine runs their steps in order. The hub's text reaches the
// model unchanged; it counts as a failed call when it is a JSON object whose "error" is true or a non-empty text.
//
// `make_mcp_tool` puts the adapter under its time-out (orvane's TimeoutTool, the one time-out wrapper of a tool
// call): a call that runs past it ends as "Tool '{name}' timed out after {n}s".
//
// Thread-safety: adapters are immutable and the hub is shared read-only; calls may run concurrently.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/runtime.h"
#include "orvane/tool.h"
#include "tools/internal_servers.h"
#include "tools/tool_descriptor.h"

namespace lumora::chat {

// The result text of a call abandoned because the run was cancelled.
inline constexpr std::string_view kToolCancelledText = R"({"error":true,"message":"cancelled by user"})";

// True when `text` parses as a JSON object whose "error" is true or a non-empty string.
bool is_tool_error_text(std::string_view text);

class McpToolAdapter final : public orvane::AgentTool {
public:
    McpToolAdapter(const tools::ToolDescriptor& descriptor, std::shared_ptr<const tools::InternalServers> hub,
                   orvane::Runtime runtime = orvane::Runtime::standard());

    std::string name() const override { return name_; }
    orvane::ToolSpec spec() const override;
    orvane::ToolOutput call(core::Json arguments, const orvane::ToolContext& context) override;
    bool writes() const override { return writes_; }

private:
    const std::string name_;
    const bool writes_;
    const std::string description_;
    const std::shared_ptr<const core::Json> input_schema_;
    const std::shared_ptr<const tools::InternalServers> hub_;
    const orvane::Runtime runtime_;
};

// One call through the hub: the cancellation text when the run's token fires first (the hub is not asked when it
// already has), else the hub's text with `is_error` from `is_tool_error_text`. The hub call runs on the
// runtime's executor so that a cancelled run stops waiting at once; the abandoned call sees the cancelled token
// and its result is discarded.
orvane::ToolOutput mcp_bridge_call_tool(const std::shared_ptr<const tools::InternalServers>& hub, const std::string& name,
                                        core::Json arguments, const orvane::ToolContext& context,
                                        const orvane::Runtime& runtime);

// The adapter of `descriptor` under a time-out of `timeout`.
std::shared_ptr<orvane::AgentTool> make_mcp_tool(const tools::ToolDescriptor& descriptor,
                                                 std::shared_ptr<const tools::InternalServers> hub,
                                                 std::chrono::nanoseconds timeout,
                                                 orvane::Runtime runtime = orvane::Runtime::standard());

}  // namespace lumora::chat
