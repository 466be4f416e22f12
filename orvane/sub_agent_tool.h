// SubAgentTool: an agent tool through which one agent delegates a task to another. A call sends the prompt (and
// optional image or document attachments) as a user message to the tool's own conversation, runs it to the end
// and returns the sub-agent's final answer. The conversation persists inside the tool, so a second call continues
// it. Cancelling the calling run cancels the sub-agent's run.
//
// Thread-safety: calls are serialised by an AsyncMutex around the conversation; a waiting call gives up when its
// run is cancelled.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/async_mutex.h"
#include "orvane/conversation.h"
#include "orvane/tool.h"

namespace orvane {

class SubAgentTool final : public AgentTool {
public:
    SubAgentTool(std::string name, std::string description, Conversation conversation,
                 std::optional<std::uint64_t> max_iterations, std::optional<std::uint32_t> max_tokens,
                 std::optional<std::chrono::nanoseconds> timeout);

    std::string name() const override { return name_; }
    ToolSpec spec() const override;
    ToolOutput call(core::Json arguments, const ToolContext& context) override;
    // True when any tool of the sub-agent writes.
    bool writes() const override { return writes_; }

    // The input schema offered to the model.
    static core::Json input_schema();

private:
    const std::string name_;
    const std::string description_;
    core::AsyncMutex lock_;
    Conversation conversation_;  // guarded by lock_
    const std::optional<std::uint64_t> max_iterations_;
    const std::optional<std::uint32_t> max_tokens_;
    const std::optional<std::chrono::nanoseconds> timeout_;
    bool writes_ = false;
};

}  // namespace orvane
