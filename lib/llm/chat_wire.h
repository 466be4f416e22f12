// The JSON records of the Chat Completions protocol (requests, answers, streamed chunks) and of the embedding
// endpoint, with their descriptors: keys in the services' order, "always written" versus "left out when absent",
// unknown keys skipped and null read as absent on the way in.
//
// Thread-safety: plain values; the descriptors are immutable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json_value.h"
#include "core/json/record.h"

namespace lumora::llm::api {

struct ImageUrl {
    std::string url;  // an address or a data URL
    std::optional<std::string> detail = {};
    bool operator==(const ImageUrl&) const = default;
};

struct TextPart {
    std::string text;
    bool operator==(const TextPart&) const = default;
};
struct ImagePart {
    ImageUrl image_url;
    bool operator==(const ImagePart&) const = default;
};

// One part of a multimodal content list, tagged by "type" ("text" or "image_url").
struct ContentPart {
    std::variant<TextPart, ImagePart> value;
    bool operator==(const ContentPart&) const = default;

    static ContentPart text(std::string text) { return {TextPart{std::move(text)}}; }
    static ContentPart image(std::string url, std::optional<std::string> detail = std::nullopt) {
        return {ImagePart{ImageUrl{std::move(url), std::move(detail)}}};
    }
};

// The value of "content": one text, or a list of parts.
struct MessageContent {
    std::variant<std::string, std::vector<ContentPart>> value;
    bool operator==(const MessageContent&) const = default;
};

struct FunctionCallData {
    std::string name;
    std::string arguments;  // the JSON arguments as one text
    bool operator==(const FunctionCallData&) const = default;
};

struct ToolCall {
    std::string id;
    std::string type = "function";
    FunctionCallData function;
    bool operator==(const ToolCall&) const = default;
};

struct ChatMessage {
    std::string role;
    std::optional<MessageContent> content = {};
    std::optional<FunctionCallData> function_call = {};
    std::optional<std::string> name = {};
    std::optional<std::vector<ToolCall>> tool_calls = {};
    std::optional<std::string> tool_call_id = {};
    bool operator==(const ChatMessage&) const = default;
};

struct FunctionDefinition {
    std::string name;
    std::string description;
    core::Json parameters;  // the input's JSON Schema, written as held
};

struct ToolDefinition {
    std::string type = "function";
    FunctionDefinition function;
};

// "tool_choice": a mode ("auto") or a named function; written only.
struct ToolChoice {
    struct Named {
        std::string type;
        std::string name;
    };
    std::variant<std::string, Named> value;
};

// "function_call" of a request: a mode ("auto") or a function name; written only.
struct FunctionCallDirective {
    std::variant<std::string, std::string> value;  // index 0: mode, index 1: name
    static FunctionCallDirective mode(std::string m) { return {std::variant<std::string, std::string>(std::in_place_index<0>, std::move(m))}; }
    static FunctionCallDirective named(std::string n) { return {std::variant<std::string, std::string>(std::in_place_index<1>, std::move(n))}; }
};

struct ChatRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    std::optional<float> temperature = {};  // always written (null when absent)
    std::optional<std::int32_t> max_tokens = {};
    std::optional<std::int32_t> max_completion_tokens = {};
    bool stream = false;
    std::optional<std::vector<FunctionDefinition>> functions = {};
    std::optional<FunctionCallDirective> function_call = {};
    std::optional<std::vector<ToolDefinition>> tools = {};
    std::optional<ToolChoice> tool_choice = {};
    std::optional<core::Json> stream_options = {};
    std::optional<float> top_p = {};
    std::optional<float> frequency_penalty = {};
    std::optional<std::string> reasoning_effort = {};
};

struct Choice {
    ChatMessage message;
    std::optional<std::string> finish_reason = {};
};

struct ChatResponse {
    std::string id;
    std::vector<Choice> choices;
};

struct FunctionCallDelta {
    std::optional<std::string> name = {};
    std::optional<std::string> arguments = {};
};

struct ToolCallDelta {
    std::optional<std::uint64_t> index = {};
    std::optional<std::string> id = {};
    std::optional<std::string> type = {};
    std::optional<FunctionCallDelta> function = {};
};

struct StreamDelta {
    std::optional<std::string> content = {};
    std::optional<std::string> reasoning_content = {};
    std::optional<FunctionCallDelta> function_call = {};
    std::optional<std::vector<ToolCallDelta>> tool_calls = {};
};

struct StreamChoice {
    StreamDelta delta;
    std::optional<std::string> finish_reason = {};
};

struct CompletionTokensDetails {
    std::optional<std::uint32_t> reasoning_tokens = {};
};

// Token counts of a streamed answer. Servers that leave out "total_tokens" still have their counts read: the
// total is then prompt + completion (see `total`).
struct StreamUsage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::optional<std::uint32_t> total_tokens = {};
    std::optional<CompletionTokensDetails> completion_tokens_details = {};

    std::uint32_t total() const;
};

struct StreamChunk {
    std::vector<StreamChoice> choices;
    std::optional<StreamUsage> usage = {};
};

struct EmbeddingRequest {
    std::string model;
    std::vector<std::string> input;
};

struct EmbeddingData {
    std::vector<float> embedding;
    core::json::Count index;
};

struct EmbeddingResponse {
    std::vector<EmbeddingData> data;
};

// The request body as compact JSON.
std::string write_chat_request(const ChatRequest& request);
// A whole non-streamed answer body; the error is the JSON reader's.
core::Result<ChatResponse> read_chat_response(std::string_view body);
// The payload of one "data: " line.
core::Result<StreamChunk> read_stream_chunk(std::string_view payload);

// The stop reason of an Anthropic answer in the Chat Completions vocabulary: "end_turn" → "stop", "tool_use" →
// "tool_calls", "max_tokens" → "length", anything else unchanged.
std::string map_stop_reason(std::string_view stop_reason);

#define LUMORA_LLM_RECORD(T) const core::json::Record<T>& json_record(core::json::Tag<T>);
LUMORA_LLM_RECORD(ImageUrl)
LUMORA_LLM_RECORD(TextPart)
LUMORA_LLM_RECORD(ImagePart)
LUMORA_LLM_RECORD(FunctionCallData)
LUMORA_LLM_RECORD(ToolCall)
LUMORA_LLM_RECORD(ChatMessage)
LUMORA_LLM_RECORD(FunctionDefinition)
LUMORA_LLM_RECORD(ToolDefinition)
LUMORA_LLM_RECORD(ChatRequest)
LUMORA_LLM_RECORD(Choice)
LUMORA_LLM_RECORD(ChatResponse)
LUMORA_LLM_RECORD(FunctionCallDelta)
LUMORA_LLM_RECORD(ToolCallDelta)
LUMORA_LLM_RECORD(StreamDelta)
LUMORA_LLM_RECORD(StreamChoice)
LUMORA_LLM_RECORD(CompletionTokensDetails)
LUMORA_LLM_RECORD(StreamUsage)
LUMORA_LLM_RECORD(StreamChunk)
LUMORA_LLM_RECORD(EmbeddingRequest)
LUMORA_LLM_RECORD(EmbeddingData)
LUMORA_LLM_RECORD(EmbeddingResponse)
#undef LUMORA_LLM_RECORD
const core::json::Union<ContentPart>& json_union(core::json::Tag<ContentPart>);

}  // namespace lumora::llm::api

template <>
struct core::json::Codec<lumora::llm::api::MessageContent> {
    static bool read(Reader& reader, lumora::llm::api::MessageContent& out);
    static void write(Writer& writer, const lumora::llm::api::MessageContent& value);
    static void schema(SchemaBuilder& builder, Json& out);
};
template <>
struct core::json::Codec<lumora::llm::api::ToolChoice> {
    static bool read(Reader& reader, lumora::llm::api::ToolChoice& out);
    static void write(Writer& writer, const lumora::llm::api::ToolChoice& value);
    static void schema(SchemaBuilder& builder, Json& out);
};
template <>
struct core::json::Codec<lumora::llm::api::FunctionCallDirective> {
    static bool read(Reader& reader, lumora::llm::api::FunctionCallDirective& out);
    static void write(Writer& writer, const lumora::llm::api::FunctionCallDirective& value);
    static void schema(SchemaBuilder& builder, Json& out);
};
