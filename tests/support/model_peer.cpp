#include "support/model_peer.h"

#include <nlohmann/json.hpp>

namespace testing_support {

namespace {

using Json = nlohmann::ordered_json;

std::string chunk(Json delta, Json finish_reason = nullptr) {
    Json choice = {{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish_reason)}};
    Json body = {{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"choices", Json::array({choice})}};
    return sse_data(body.dump());
}

std::string event_block(std::string_view name, const Json& data) { return sse_event(name, data.dump()); }

}  // namespace

std::string chat_text_block(std::string_view text) { return chunk({{"content", text}}); }

std::string chat_reasoning_block(std::string_view text) { return chunk({{"reasoning_content", text}}); }

std::string chat_tool_call_block(std::optional<std::uint64_t> index, std::optional<std::string> id,
                                 std::optional<std::string> name, std::optional<std::string> arguments) {
    Json call = Json::object();
    if (index) call["index"] = *index;
    if (id) {
        call["id"] = *id;
        call["type"] = "function";
    }
    Json function = Json::object();
    if (name) function["name"] = *name;
    if (arguments) function["arguments"] = *arguments;
    if (!function.empty()) call["function"] = function;
    return chunk({{"tool_calls", Json::array({call})}});
}

std::string chat_finish_block(std::string_view finish_reason, std::optional<std::string> usage_json) {
    Json choice = {{"index", 0}, {"delta", Json::object()}, {"finish_reason", finish_reason}};
    Json body = {{"id", "chatcmpl-1"}, {"choices", Json::array({choice})}};
    if (usage_json) body["usage"] = Json::parse(*usage_json);
    return sse_data(body.dump());
}

std::string chat_usage_block(std::string_view usage_json) {
    Json body = {{"id", "chatcmpl-1"}, {"choices", Json::array()}, {"usage", Json::parse(usage_json)}};
    return sse_data(body.dump());
}

std::string chat_done_block() { return "data: [DONE]\n\n"; }

std::string chat_error_block(std::string_view type, std::string_view message) {
    Json body = {{"error", {{"message", message}, {"type", type}, {"code", nullptr}}}};
    return sse_data(body.dump());
}

std::string chat_response_body(std::string_view text, std::string_view finish_reason) {
    Json body = {{"id", "chatcmpl-1"},
                 {"object", "chat.completion"},
                 {"choices", Json::array({{{"index", 0},
                                           {"message", {{"role", "assistant"}, {"content", text}}},
                                           {"finish_reason", finish_reason}}})},
                 {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};
    return body.dump();
}

std::string anthropic_message_start_block(std::uint32_t input_tokens) {
    return event_block("message_start",
                       {{"type", "message_start"},
                        {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                                     {"content", Json::array()}, {"model", "claude-test"},
                                     {"usage", {{"input_tokens", input_tokens}, {"output_tokens", 1}}}}}});
}

std::string anthropic_text_block(std::uint64_t index, std::string_view text) {
    return event_block("content_block_delta",
                       {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
}

std::string anthropic_tool_use_start_block(std::uint64_t index, std::string_view id, std::string_view name) {
    return event_block("content_block_start",
                       {{"type", "content_block_start"},
                        {"index", index},
                        {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", Json::object()}}}});
}

std::string anthropic_input_json_block(std::uint64_t index, std::string_view partial_json) {
    return event_block("content_block_delta", {{"type", "content_block_delta"},
                                               {"index", index},
                                               {"delta", {{"type", "input_json_delta"}, {"partial_json", partial_json}}}});
}

std::string anthropic_message_delta_block(std::string_view stop_reason, std::uint32_t output_tokens) {
    return event_block("message_delta", {{"type", "message_delta"},
                                         {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
                                         {"usage", {{"output_tokens", output_tokens}}}});
}

std::string anthropic_message_stop_block() { return event_block("message_stop", {{"type", "message_stop"}}); }

std::string anthropic_error_block(std::string_view type, std::string_view message) {
    return event_block("error", {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
}

std::string anthropic_response_body(std::string_view text, std::string_view stop_reason) {
    Json body = {{"id", "msg_1"},
                 {"type", "message"},
                 {"role", "assistant"},
                 {"content", Json::array({{{"type", "text"}, {"text", text}}})},
                 {"model", "claude-test"},
                 {"stop_reason", stop_reason},
                 {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}};
    return body.dump();
}

void ModelPeer::answer(ScriptedResponse response) { server_.route("POST", "/*", std::move(response)); }

void ModelPeer::stream(std::vector<std::string> blocks, std::chrono::milliseconds gap) {
    answer(ScriptedResponse::sse(std::move(blocks), gap));
}

void ModelPeer::stream_then_cut(std::vector<std::string> blocks) {
    answer(ScriptedResponse::sse(std::move(blocks)).then_disconnect());
}

void ModelPeer::stream_then_fall_silent(std::vector<std::string> blocks, std::chrono::milliseconds silence) {
    auto response = ScriptedResponse::sse(std::move(blocks));
    response.chunks.push_back(StreamChunk{"\n", silence});
    answer(std::move(response));
}

std::string ModelPeer::url(std::string_view path) const {
    std::string base = server_.url("/");
    base.pop_back();
    return base + std::string(path);
}

}  // namespace testing_support
