/*
 * Translates one parsed event payload at a time, with the state that links events kept in the
 * stream object. Small lookup helpers turn a missing or mistyped field into null, nothing or zero,
 * so the translation tests for absence and raises no error. Input tokens and the block-to-call map
 * are stored by earlier events and read by later ones, so payloads must arrive in stream order.
 */
#include "llm/anthropic_stream.h"

#include <nlohmann/json.hpp>

#include "llm/chat_wire.h"

namespace lumora::llm {

namespace {

// The pointer borrows from `object`, so the parsed event must outlive it.
const core::Json* member(const core::Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const core::Json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A missing, negative or non-integer index reads as 0, that is, as the first block.
std::uint64_t index_member(const core::Json& object) {
    const auto* value = member(object, "index");
    if (!value || !value->is_number_unsigned()) return 0;
    return value->get<std::uint64_t>();
}

// Accepts null so that the result of `member` can be passed straight in; counts above UINT32_MAX
// are capped, not wrapped.
std::uint32_t count_member(const core::Json* object, const char* key) {
    if (!object) return 0;
    const auto* value = member(*object, key);
    if (!value || !value->is_number_unsigned()) return 0;
    const auto n = value->get<std::uint64_t>();
    return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

}  // namespace

void AnthropicEventStream::convert(std::string_view payload, std::vector<StreamItem>& out) {
    if (payload.empty()) return;
    auto parsed = core::json::parse_value(payload);
    if (!parsed) return;
    const core::Json& event = *parsed;
    const auto type = string_member(event, "type");
    if (!type) return;

    if (*type == "content_block_delta") {
        const auto* delta = member(event, "delta");
        if (!delta) return;
        const auto delta_type = string_member(*delta, "type");
        if (delta_type == "text_delta") {
            auto text = string_member(*delta, "text");
            if (text && !text->empty()) out.emplace_back(LlmStreamEvent(event::TextDelta{std::move(*text)}));
        } else if (delta_type == "input_json_delta") {
            // Fragments whose block was never opened as a tool call are dropped, as there is no
            // call index to give them.
            auto it = block_to_call_.find(index_member(event));
            if (it == block_to_call_.end()) return;
            out.emplace_back(LlmStreamEvent(
                event::ToolCallFragment{std::nullopt, std::nullopt, string_member(*delta, "partial_json"), it->second}));
        }
    } else if (*type == "content_block_start") {
        const auto* block = member(event, "content_block");
        // A missing type compares unequal to the literal, so it leaves here as well.
        if (!block || string_member(*block, "type") != "tool_use") return;
        const auto block_index = index_member(event);
        // Calls are numbered apart from blocks: with text in block 0 and tools in blocks 1 and 2,
        // the calls get 0 and 1. A repeated start for one block finds its entry and uses up no new
        // number.
        auto [it, inserted] = block_to_call_.try_emplace(block_index, next_call_index_);
        if (inserted) ++next_call_index_;
        out.emplace_back(LlmStreamEvent(
            event::ToolCallFragment{string_member(*block, "id"), string_member(*block, "name"), std::nullopt, it->second}));
    } else if (*type == "message_start") {
        if (const auto* message = member(event, "message")) input_tokens_ = count_member(member(*message, "usage"), "input_tokens");
    } else if (*type == "message_delta") {
        const auto* delta = member(event, "delta");
        if (!delta) return;
        auto stop_reason = string_member(*delta, "stop_reason");
        // Without a stop reason even the usage is held back, so usage and finish reason come out
        // together, usage first.
        if (!stop_reason) return;
        if (const auto* usage = member(event, "usage")) {
            const std::uint32_t output = count_member(usage, "output_tokens");
            // Added in 64 bits, since two 32-bit counts can overflow; the total is then capped.
            const std::uint64_t total = std::uint64_t{input_tokens_} + output;
            out.emplace_back(LlmStreamEvent(event::Usage{input_tokens_, output,
                                                         static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX)),
                                                         std::nullopt}));
        }
        out.emplace_back(LlmStreamEvent(event::FinishReason{api::map_stop_reason(*stop_reason)}));
        // Set only here: an "error" event leaves `finished()` as it was.
        finished_ = true;
    } else if (*type == "error") {
        const auto* error = member(event, "error");
        out.emplace_back(service_stream_error(error ? string_member(*error, "type").value_or("") : "",
                                              error ? string_member(*error, "message").value_or("") : ""));
    }
}

}  // namespace lumora::llm
