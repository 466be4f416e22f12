/*
 * Turns each payload of a streamed answer into stream items. `convert` tries to read the payload
 * as a chunk first; `chunk_events` then spreads that chunk over events, and only a payload that
 * fails to read is examined for a server error. Items are appended to the caller's vector, so
 * their order there is the order of the answer. The one state kept between payloads is
 * `finished_`, set once a finish reason has been appended.
 */
#include "llm/chat_completions_stream.h"

#include <nlohmann/json.hpp>

namespace lumora::llm {

namespace {

// The reasoning count stays empty when the server sends no details, which keeps "not reported"
// apart from a reported 0.
event::Usage usage_event(const api::StreamUsage& usage) {
    event::Usage out{usage.prompt_tokens, usage.completion_tokens, usage.total(), std::nullopt};
    if (usage.completion_tokens_details) out.reasoning_tokens = usage.completion_tokens_details->reasoning_tokens;
    return out;
}

// An error object sent in place of a chunk ({"error": {...}}), or nothing.
std::optional<core::Error> error_object(std::string_view payload) {
    // A cheap text search spares a second parse for most unreadable payloads. A hit proves little,
    // since the word may sit deeper in the JSON, so the parsed top-level object decides.
    if (payload.find("\"error\"") == std::string_view::npos) return std::nullopt;
    auto value = core::json::parse_value(payload);
    if (!value || !value->is_object() || !value->contains("error")) return std::nullopt;
    const auto& error = (*value)["error"];
    std::string type, message;
    if (error.is_object()) {
        if (auto it = error.find("type"); it != error.end() && it->is_string()) type = it->get<std::string>();
        // "code" stands in only when "type" is missing, empty or not a string; a numeric code is
        // passed over.
        if (auto it = error.find("code"); type.empty() && it != error.end() && it->is_string())
            type = it->get<std::string>();
        if (auto it = error.find("message"); it != error.end() && it->is_string()) message = it->get<std::string>();
    } else if (error.is_string()) {
        message = error.get<std::string>();
    }
    return service_stream_error(type, message);
}

}  // namespace

void chunk_events(const api::StreamChunk& chunk, std::vector<StreamItem>& out) {
    // A chunk without choices can still carry the token counts, so they are taken here before
    // `front()` would need an element.
    if (chunk.choices.empty()) {
        if (chunk.usage) out.emplace_back(LlmStreamEvent(usage_event(*chunk.usage)));
        return;
    }
    const auto& choice = chunk.choices.front();
    const auto& delta = choice.delta;
    if (delta.reasoning_content && !delta.reasoning_content->empty())
        out.emplace_back(LlmStreamEvent(event::ReasoningDelta{*delta.reasoning_content}));
    if (delta.content && !delta.content->empty()) out.emplace_back(LlmStreamEvent(event::TextDelta{*delta.content}));
    if (delta.function_call) {
        if (delta.function_call->name)
            out.emplace_back(LlmStreamEvent(event::FunctionCallName{*delta.function_call->name}));
        if (delta.function_call->arguments && !delta.function_call->arguments->empty())
            out.emplace_back(LlmStreamEvent(event::FunctionCallArguments{*delta.function_call->arguments}));
    }
    if (delta.tool_calls) {
        for (const auto& call : *delta.tool_calls) {
            event::ToolCallFragment fragment;
            fragment.id = call.id;
            if (call.function) {
                fragment.name = call.function->name;
                fragment.arguments = call.function->arguments;
            }
            // Fragments without an index all count as call 0. The check below drops a fragment
            // with no id, name or arguments, whatever its index.
            fragment.index = call.index.value_or(0);
            if (!fragment.id && !fragment.name && !fragment.arguments) continue;
            out.emplace_back(LlmStreamEvent(std::move(fragment)));
        }
    }
    // Usage goes ahead of the finish reason, so a consumer that stops at the finish reason already
    // has the counts.
    if (choice.finish_reason) {
        if (chunk.usage) out.emplace_back(LlmStreamEvent(usage_event(*chunk.usage)));
        out.emplace_back(LlmStreamEvent(event::FinishReason{*choice.finish_reason}));
    }
}

void ChatCompletionsEventStream::convert(std::string_view payload, std::vector<StreamItem>& out) {
    if (payload == "[DONE]") return;
    auto chunk = api::read_stream_chunk(payload);
    if (!chunk) {
        if (auto error = error_object(payload)) out.emplace_back(std::move(*error));
        return;
    }
    // The vector may already hold items of earlier payloads; only those appended by this call are
    // searched for a finish reason.
    const std::size_t before = out.size();
    chunk_events(*chunk, out);
    for (std::size_t i = before; i < out.size(); ++i)
        if (const auto* e = std::get_if<LlmStreamEvent>(&out[i]); e && std::holds_alternative<event::FinishReason>(*e))
            finished_ = true;
}

}  // namespace lumora::llm
