/*
 * Maps the chat and embedding records to and from JSON. Each `json_record` overload describes one
 * struct as a list of key and member pairs, and the generic reader and writer find it by the tag's
 * type, descending into nested records the same way. Values whose JSON shape depends on what they
 * hold have hand-written codecs at the end instead. The read and write functions between the two
 * are thin entries into that machinery; requests are written through it, answers and stream chunks
 * read.
 */
#include "llm/chat_wire.h"

#include <nlohmann/json.hpp>

namespace lumora::llm::api {

using core::json::field;
namespace cj = core::json;

// The sum is formed in 64 bits and capped. For 4,000,000,000 + 500,000,000 the result is
// 4,294,967,295; plain 32-bit addition would wrap to 205,032,704.
std::uint32_t StreamUsage::total() const {
    // A total sent by the server wins even when it differs from the sum of the two counts, and a
    // sent 0 counts as sent.
    if (total_tokens) return *total_tokens;
    const std::uint64_t sum = std::uint64_t{prompt_tokens} + completion_tokens;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

namespace {
// Values held as trees ("parameters", "stream_options") are written in the order they hold.
void write_in_order(cj::Writer& writer, const core::Json& value) { writer.value_in_order(value); }
// The member is optional, so the callback receives the optional itself. Its empty case writes null
// because a key must be followed by some value.
void write_optional_in_order(cj::Writer& writer, const std::optional<core::Json>& value) {
    if (value) writer.value_in_order(*value);
    else writer.null();
}
}  // namespace

// As in the overloads below, the descriptor is a function-local static: built at the first call,
// with initialisation that C++ makes safe across threads, and then shared by reference for the
// rest of the run.
const cj::Record<ImageUrl>& json_record(cj::Tag<ImageUrl>) {
    static const cj::Record<ImageUrl> r("ImageUrl", field("url", &ImageUrl::url),
                                        field("detail", &ImageUrl::detail).skip_if_absent());
    return r;
}
const cj::Record<TextPart>& json_record(cj::Tag<TextPart>) {
    // No "type" field is listed here: the tag belongs to the `ContentPart` union, which picks the
    // alternative by it. The record name is only a label and not a JSON key.
    static const cj::Record<TextPart> r("variant ContentPart::Text", field("text", &TextPart::text));
    return r;
}
const cj::Record<ImagePart>& json_record(cj::Tag<ImagePart>) {
    static const cj::Record<ImagePart> r("variant ContentPart::ImageUrl", field("image_url", &ImagePart::image_url));
    return r;
}
const cj::Union<ContentPart>& json_union(cj::Tag<ContentPart>) {
    // The strings are the values of "type" on the wire. For example, {"type":"text","text":"hi"}
    // selects `TextPart` with the text "hi". A new kind of part needs a variant member, a record
    // and an entry here.
    static const auto u = cj::Union<ContentPart>("ContentPart", "type", &ContentPart::value)
                              .alternative<TextPart>("text")
                              .alternative<ImagePart>("image_url");
    return u;
}
const cj::Record<FunctionCallData>& json_record(cj::Tag<FunctionCallData>) {
    static const cj::Record<FunctionCallData> r("FunctionCallData", field("name", &FunctionCallData::name),
                                                field("arguments", &FunctionCallData::arguments));
    return r;
}
const cj::Record<ToolCall>& json_record(cj::Tag<ToolCall>) {
    // "type" is an ordinary field with the default "function" in the struct, so a call built
    // without naming it still writes it.
    static const cj::Record<ToolCall> r("ToolCall", field("id", &ToolCall::id), field("type", &ToolCall::type),
                                        field("function", &ToolCall::function));
    return r;
}
const cj::Record<ChatMessage>& json_record(cj::Tag<ChatMessage>) {
    // "content" has no `skip_if_absent`, so an assistant message that holds only tool calls still
    // writes "content": null. The four optional keys after it disappear when empty.
    static const cj::Record<ChatMessage> r("api::ChatMessage", field("role", &ChatMessage::role),
                                           field("content", &ChatMessage::content),
                                           field("function_call", &ChatMessage::function_call).skip_if_absent(),
                                           field("name", &ChatMessage::name).skip_if_absent(),
                                           field("tool_calls", &ChatMessage::tool_calls).skip_if_absent(),
                                           field("tool_call_id", &ChatMessage::tool_call_id).skip_if_absent());
    return r;
}
const cj::Record<FunctionDefinition>& json_record(cj::Tag<FunctionDefinition>) {
    // The schema is written in the order its tree holds, so the property order chosen by whoever
    // built it reaches the model.
    static const cj::Record<FunctionDefinition> r(
        "FunctionDefinition", field("name", &FunctionDefinition::name),
        field("description", &FunctionDefinition::description),
        field("parameters", &FunctionDefinition::parameters).write_with(write_in_order));
    return r;
}
const cj::Record<ToolDefinition>& json_record(cj::Tag<ToolDefinition>) {
    static const cj::Record<ToolDefinition> r("ToolDefinition", field("type", &ToolDefinition::type),
                                              field("function", &ToolDefinition::function));
    return r;
}
const cj::Record<ChatRequest>& json_record(cj::Tag<ChatRequest>) {
    using R = ChatRequest;
    // The order of the fields is the order of the keys in the body. "temperature" is written as
    // null when absent, whereas the other optional settings are left out; adding `skip_if_absent`
    // to it, or removing it from another, changes what servers receive. "stream" is a plain bool
    // and so is written even when false.
    static const cj::Record<R> r(
        "api::ChatRequest", field("model", &R::model), field("messages", &R::messages),
        field("temperature", &R::temperature), field("max_tokens", &R::max_tokens).skip_if_absent(),
        field("max_completion_tokens", &R::max_completion_tokens).skip_if_absent(), field("stream", &R::stream),
        field("functions", &R::functions).skip_if_absent(),
        field("function_call", &R::function_call).skip_if_absent(), field("tools", &R::tools).skip_if_absent(),
        field("tool_choice", &R::tool_choice).skip_if_absent(),
        field("stream_options", &R::stream_options).skip_if_absent().write_with(write_optional_in_order),
        field("top_p", &R::top_p).skip_if_absent(), field("frequency_penalty", &R::frequency_penalty).skip_if_absent(),
        field("reasoning_effort", &R::reasoning_effort).skip_if_absent());
    return r;
}
const cj::Record<Choice>& json_record(cj::Tag<Choice>) {
    // The same `ChatMessage` record serves requests and answers, so a change to its keys affects
    // both directions.
    static const cj::Record<Choice> r("Choice", field("message", &Choice::message),
                                      field("finish_reason", &Choice::finish_reason));
    return r;
}
const cj::Record<ChatResponse>& json_record(cj::Tag<ChatResponse>) {
    static const cj::Record<ChatResponse> r("api::ChatResponse", field("id", &ChatResponse::id),
                                            field("choices", &ChatResponse::choices));
    return r;
}
const cj::Record<FunctionCallDelta>& json_record(cj::Tag<FunctionCallDelta>) {
    // Both members are optional because a call arrives in pieces: one delta may bring the name and
    // later ones only further text of the arguments.
    static const cj::Record<FunctionCallDelta> r("FunctionCallDelta", field("name", &FunctionCallDelta::name),
                                                 field("arguments", &FunctionCallDelta::arguments));
    return r;
}
const cj::Record<ToolCallDelta>& json_record(cj::Tag<ToolCallDelta>) {
    // "index" tells which of several parallel calls a piece belongs to. It is optional so that
    // `chunk_events` can supply 0 for servers that omit it.
    static const cj::Record<ToolCallDelta> r("ToolCallDelta", field("index", &ToolCallDelta::index),
                                             field("id", &ToolCallDelta::id), field("type", &ToolCallDelta::type),
                                             field("function", &ToolCallDelta::function));
    return r;
}
const cj::Record<StreamDelta>& json_record(cj::Tag<StreamDelta>) {
    // Each member is optional, and `chunk_events` treats an empty text like an absent one.
    static const cj::Record<StreamDelta> r("StreamDelta", field("content", &StreamDelta::content),
                                           field("reasoning_content", &StreamDelta::reasoning_content),
                                           field("function_call", &StreamDelta::function_call),
                                           field("tool_calls", &StreamDelta::tool_calls));
    return r;
}
const cj::Record<StreamChoice>& json_record(cj::Tag<StreamChoice>) {
    static const cj::Record<StreamChoice> r("StreamChoice", field("delta", &StreamChoice::delta),
                                            field("finish_reason", &StreamChoice::finish_reason));
    return r;
}
const cj::Record<CompletionTokensDetails>& json_record(cj::Tag<CompletionTokensDetails>) {
    static const cj::Record<CompletionTokensDetails> r(
        "CompletionTokensDetails", field("reasoning_tokens", &CompletionTokensDetails::reasoning_tokens));
    return r;
}
const cj::Record<StreamUsage>& json_record(cj::Tag<StreamUsage>) {
    // "total_tokens" is optional so that `total()` can tell a missing total from a reported one
    // and fall back to the sum.
    static const cj::Record<StreamUsage> r(
        "StreamUsage", field("prompt_tokens", &StreamUsage::prompt_tokens),
        field("completion_tokens", &StreamUsage::completion_tokens),
        field("total_tokens", &StreamUsage::total_tokens),
        field("completion_tokens_details", &StreamUsage::completion_tokens_details));
    return r;
}
const cj::Record<StreamChunk>& json_record(cj::Tag<StreamChunk>) {
    // An empty "choices" list is a meaningful value: `chunk_events` then takes only the usage from
    // the chunk.
    static const cj::Record<StreamChunk> r("StreamChunk", field("choices", &StreamChunk::choices),
                                           field("usage", &StreamChunk::usage));
    return r;
}
const cj::Record<EmbeddingRequest>& json_record(cj::Tag<EmbeddingRequest>) {
    // "input" is a list, so one request can carry several texts.
    static const cj::Record<EmbeddingRequest> r("EmbeddingRequest", field("model", &EmbeddingRequest::model),
                                                field("input", &EmbeddingRequest::input));
    return r;
}
const cj::Record<EmbeddingData>& json_record(cj::Tag<EmbeddingData>) {
    // "index" gives the position of the input text that the vector belongs to.
    static const cj::Record<EmbeddingData> r("EmbeddingData", field("embedding", &EmbeddingData::embedding),
                                             field("index", &EmbeddingData::index));
    return r;
}
const cj::Record<EmbeddingResponse>& json_record(cj::Tag<EmbeddingResponse>) {
    static const cj::Record<EmbeddingResponse> r("EmbeddingResponse", field("data", &EmbeddingResponse::data));
    return r;
}

std::string write_chat_request(const ChatRequest& request) { return cj::write_record(request); }

core::Result<ChatResponse> read_chat_response(std::string_view body) {
    return cj::parse_record<ChatResponse>(body);
}

// An error here is not yet the end of the stream: `convert` uses it as the sign to look for an
// error object in the same payload.
core::Result<StreamChunk> read_stream_chunk(std::string_view payload) {
    return cj::parse_record<StreamChunk>(payload);
}

// The comparison is exact and case-sensitive. "stop_sequence", for example, comes back as
// "stop_sequence", so callers must accept values outside the three mapped ones.
std::string map_stop_reason(std::string_view stop_reason) {
    if (stop_reason == "end_turn") return "stop";
    if (stop_reason == "tool_use") return "tool_calls";
    if (stop_reason == "max_tokens") return "length";
    return std::string(stop_reason);
}

}  // namespace lumora::llm::api

namespace core::json {

using lumora::llm::api::ContentPart;
using lumora::llm::api::FunctionCallDirective;
using lumora::llm::api::MessageContent;
using lumora::llm::api::ToolChoice;

bool Codec<MessageContent>::read(Reader& reader, MessageContent& out) {
    static constexpr std::string_view no_match = "data did not match any variant of untagged enum MessageContent";
    // The value is first read whole into a tree, because its shape must be known before either
    // alternative can be chosen.
    Json value;
    if (!reader.read_value(value)) return false;
    if (value.is_string()) {
        out.value = value.get<std::string>();
        return true;
    }
    if (value.is_array()) {
        // Each element must read as a `ContentPart`. One bad element rejects the whole list, and
        // its own error is replaced by the general message below, which also covers numbers and
        // objects.
        auto parts = record_from_json<std::vector<ContentPart>>(value);
        if (parts) {
            out.value = std::move(*parts);
            return true;
        }
    }
    return reader.fail(std::string(no_match));
}

void Codec<MessageContent>::write(Writer& writer, const MessageContent& value) {
    // The variant has just two alternatives, so whatever is not the text is the list of parts,
    // including an empty list.
    if (const auto* text = std::get_if<std::string>(&value.value)) writer.string(*text);
    else Codec<std::vector<ContentPart>>::write(writer, std::get<1>(value.value));
}

// The schema accepts any value, since the content may be either a string or an array.
void Codec<MessageContent>::schema(SchemaBuilder& builder, Json& out) { schema_parts::any(builder, out); }

// Requests are only written, but a codec needs both directions. Failing outright keeps a caller
// from taking an untouched `out` for a value that was read.
bool Codec<ToolChoice>::read(Reader& reader, ToolChoice&) { return reader.fail("tool_choice is never read"); }

// A mode is written as a bare string, such as "auto". A named choice with type "function" and name
// "lookup" becomes {"type":"function","function":{"name":"lookup"}}: the type stays outside and
// the name moves into the inner object.
void Codec<ToolChoice>::write(Writer& writer, const ToolChoice& value) {
    if (const auto* mode = std::get_if<std::string>(&value.value)) {
        writer.string(*mode);
        return;
    }
    const auto& named = std::get<ToolChoice::Named>(value.value);
    writer.begin_object();
    writer.key("type");
    writer.string(named.type);
    writer.key("function");
    writer.begin_object();
    writer.key("name");
    writer.string(named.name);
    writer.end_object();
    writer.end_object();
}

void Codec<ToolChoice>::schema(SchemaBuilder& builder, Json& out) { schema_parts::any(builder, out); }

bool Codec<FunctionCallDirective>::read(Reader& reader, FunctionCallDirective&) {
    return reader.fail("function_call directive is never read");
}

void Codec<FunctionCallDirective>::write(Writer& writer, const FunctionCallDirective& value) {
    // Both alternatives are `std::string`, so selection by type would not compile and the index
    // has to tell them apart. `mode("auto")` writes "auto", while `named("lookup")` writes
    // {"name":"lookup"}. Swapping the alternatives would silently swap the two meanings.
    if (value.value.index() == 0) {
        writer.string(std::get<0>(value.value));
        return;
    }
    writer.begin_object();
    writer.key("name");
    writer.string(std::get<1>(value.value));
    writer.end_object();
}

void Codec<FunctionCallDirective>::schema(SchemaBuilder& builder, Json& out) { schema_parts::any(builder, out); }

}  // namespace core::json
