// The Anthropic Messages wire records and the conversion of an `LlmRequest` (Chat Completions shape) into one:
// system messages joined into "system", assistant tool calls into "tool_use" blocks, consecutive tool results into
// one user message of "tool_result" blocks, tool-call ids reduced to the characters the service accepts.
//
// Thread-safety: plain values and pure functions (a DEBUG log line for coerced arguments and renamed ids).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/record.h"
#include "llm/llm_records.h"

namespace lumora::llm::anthropic {

struct TextBlock {
    std::string text;
};
struct ToolUseBlock {
    std::string id;
    std::string name;
    core::Json input;  // a JSON object
};
struct ToolResultBlock {
    std::string tool_use_id;
    std::string content;
};
struct ContentBlock {
    std::variant<TextBlock, ToolUseBlock, ToolResultBlock> value;
};

struct Message {
    std::string role;  // "user" or "assistant"
    std::variant<std::string, std::vector<ContentBlock>> content;
};

struct Tool {
    std::string name;
    std::string description;
    core::Json input_schema;
};

struct Request {
    std::string model;
    std::optional<std::string> system = {};
    std::vector<Message> messages;
    std::uint32_t max_tokens = 0;
    std::optional<float> temperature = {};
    std::optional<bool> stream = {};
    std::optional<std::vector<Tool>> tools = {};
    std::optional<float> top_p = {};
    std::optional<std::uint32_t> top_k = {};
};

struct Usage {
    std::optional<std::uint32_t> input_tokens = {};
    std::optional<std::uint32_t> output_tokens = {};
};

// A block of a non-streamed answer. Kinds the client does not use (thinking and whatever the service adds later)
// are read as `Skipped`, so a new block kind never breaks the answer.
struct ResponseBlock {
    struct Text {
        std::string text;
    };
    struct ToolUse {
        std::string id;
        std::string name;
        core::Json input;
    };
    struct Skipped {};
    std::variant<Text, ToolUse, Skipped> value;
};

struct Response {
    std::string id;
    std::vector<ResponseBlock> content;
    std::string model;
    std::optional<std::string> stop_reason = {};
    std::optional<Usage> usage = {};
};

// The system text and the messages of `messages`. Tool-call ids are sanitised through one map per request, so
// a call and its result keep the same id and two different ids never become one.
struct ConvertedMessages {
    std::optional<std::string> system = {};
    std::vector<Message> messages;
};
ConvertedMessages convert_messages(const std::vector<LlmMessage>& messages);

std::optional<std::vector<Tool>> convert_tools(const std::optional<std::vector<api::ToolDefinition>>& tools);

// Letters, digits and "-" kept, every other character (a multi-byte one counting once) becomes "_"; an empty id
// becomes "tool_id_missing".
std::string sanitize_tool_id(std::string_view id);

// The request of `request` for `model`; `stream` true for the streamed call.
Request build_request(const LlmRequest& request, const std::string& model, std::uint32_t default_max_tokens,
                      bool stream);

std::string write_request(const Request& request);
// The error is the JSON reader's.
core::Result<Response> read_response(std::string_view body);

#define LUMORA_ANTHROPIC_RECORD(T) const core::json::Record<T>& json_record(core::json::Tag<T>);
LUMORA_ANTHROPIC_RECORD(TextBlock)
LUMORA_ANTHROPIC_RECORD(ToolUseBlock)
LUMORA_ANTHROPIC_RECORD(ToolResultBlock)
LUMORA_ANTHROPIC_RECORD(Message)
LUMORA_ANTHROPIC_RECORD(Tool)
LUMORA_ANTHROPIC_RECORD(Request)
LUMORA_ANTHROPIC_RECORD(Usage)
LUMORA_ANTHROPIC_RECORD(Response)
LUMORA_ANTHROPIC_RECORD(ResponseBlock::Text)
LUMORA_ANTHROPIC_RECORD(ResponseBlock::ToolUse)
#undef LUMORA_ANTHROPIC_RECORD
const core::json::Union<ContentBlock>& json_union(core::json::Tag<ContentBlock>);

}  // namespace lumora::llm::anthropic

template <>
struct core::json::Codec<lumora::llm::anthropic::ResponseBlock> {
    static bool read(Reader& reader, lumora::llm::anthropic::ResponseBlock& out);
    static void write(Writer& writer, const lumora::llm::anthropic::ResponseBlock& value);
    static void schema(SchemaBuilder& builder, Json& out);
};
template <>
struct core::json::Codec<std::variant<std::string, std::vector<lumora::llm::anthropic::ContentBlock>>> {
    using V = std::variant<std::string, std::vector<lumora::llm::anthropic::ContentBlock>>;
    static bool read(Reader& reader, V& out);
    static void write(Writer& writer, const V& value);
    static void schema(SchemaBuilder& builder, Json& out);
};
