// What the tool-side pieces of a chat run put on the run's chat stream: the confirmation request of the
// approval gate and the tool events of a sub-agent. The chat run owns the stream and its event type; it hands
// these pieces a ToolEventSink that turns each record into its stream item.
//
// Thread-safety: a sink is called from any thread of the run (parallel tool calls), never under a lock of ours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_value.h"

namespace lumora::chat {

// A tool on the confirm list waits for the user's answer.
struct ApprovalRequestEvent {
    std::string approval_id;
    std::string tool_name;
    std::optional<std::string> arguments;  // compact JSON text; absent when it cannot be written
    std::uint64_t iteration = 0;
};

// A sub-agent's tool call started.
struct SubAgentToolStarted {
    std::string id;
    std::string name;
    std::optional<std::string> arguments;
    std::string sub_agent;
};

// A sub-agent's tool call ended well.
struct SubAgentToolCompleted {
    std::string name;
    std::string sub_agent;
    std::optional<std::string> result_text;
    std::optional<core::Json> result_preview;  // the result parsed as JSON
    std::optional<std::uint64_t> elapsed_ms;
};

// A sub-agent's tool call failed (or was refused).
struct SubAgentToolFailed {
    std::string name;
    std::optional<std::string> error;
    std::string sub_agent;
    std::optional<std::uint64_t> elapsed_ms;
};

class ToolEventSink {
public:
    virtual ~ToolEventSink() = default;
    // Each returns false when the stream's receiving end is gone (the event is dropped).
    virtual bool approval_requested(ApprovalRequestEvent event) = 0;
    virtual bool tool_started(SubAgentToolStarted event) = 0;
    virtual bool tool_completed(SubAgentToolCompleted event) = 0;
    virtual bool tool_failed(SubAgentToolFailed event) = 0;
};

}  // namespace lumora::chat
