// The records that cross the model-client interface: the request every client receives (`LlmRequest`), the
// answer of the one-shot call (`LlmResponse`) and the items of a streamed answer (`LlmStreamEvent`). They have the
// shape of a Chat Completions exchange whatever the provider.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "llm/chat_wire.h"

namespace lumora::llm {

struct LlmMessage {
    std::string role;  // "system", "user", "assistant" or "tool"
    std::string content;
    std::optional<std::string> name = {};
    std::optional<std::vector<api::ToolCall>> tool_calls = {};
    std::optional<std::string> tool_call_id = {};
    std::optional<std::vector<api::ContentPart>> content_parts = {};  // sent after the text (images)
};

struct LlmRequest {
    std::vector<LlmMessage> messages;
    std::optional<std::vector<api::FunctionDefinition>> functions = {};
    std::optional<std::vector<api::ToolDefinition>> tools = {};  // a present empty list differs from an absent one
    std::optional<std::string> reasoning_effort = {};            // "minimal", "low", "medium" or "high"
    std::optional<std::uint32_t> max_tokens = {};
    std::optional<float> temperature = {};
    std::optional<float> top_p = {};
    std::optional<std::uint32_t> top_k = {};
    std::optional<float> frequency_penalty = {};
    bool stream = false;
};

struct LlmResponse {
    std::optional<std::uint32_t> usage = {};  // total tokens, when the provider reports them
    std::string content;
    std::string finish_reason;
    std::string model;
};

namespace event {
struct ReasoningDelta {
    std::string text;
    bool operator==(const ReasoningDelta&) const = default;
};
struct TextDelta {
    std::string text;
    bool operator==(const TextDelta&) const = default;
};
struct FunctionCallName {
    std::string name;
    bool operator==(const FunctionCallName&) const = default;
};
struct FunctionCallArguments {
    std::string arguments;
    bool operator==(const FunctionCallArguments&) const = default;
};
struct ToolCallFragment {
    std::optional<std::string> id = {};
    std::optional<std::string> name = {};
    std::optional<std::string> arguments = {};
    std::uint64_t index = 0;
    bool operator==(const ToolCallFragment&) const = default;
};
struct FinishReason {
    std::string reason;
    bool operator==(const FinishReason&) const = default;
};
struct Usage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t total_tokens = 0;
    std::optional<std::uint32_t> reasoning_tokens = {};
    bool operator==(const Usage&) const = default;
};
}  // namespace event

using LlmStreamEvent = std::variant<event::ReasoningDelta, event::TextDelta, event::FunctionCallName,
                                    event::FunctionCallArguments, event::ToolCallFragment, event::FinishReason,
                                    event::Usage>;

}  // namespace lumora::llm
