// ModelPeer: a scripted language-model server on the loopback interface for tests of the model clients and of
// everything above them (chat runs, commands). It speaks the two wire formats the clients use: Chat Completions
// (whole answers and "data: {chunk}" streams ending in "data: [DONE]") and Anthropic Messages (whole answers and
// typed event streams). Tests script each answer as a list of SSE blocks, optionally with gaps, a cut connection or
// a peer that falls silent, and read back every request as received.
//
// The builders below write the JSON of one event each; `sse_data` (http_test_server.h) frames a payload.
//
// Thread-safety: as HttpTestServer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_test_server.h"

namespace testing_support {

// ---- Chat Completions stream blocks ("data: …\n\n").
std::string chat_text_block(std::string_view text);
std::string chat_reasoning_block(std::string_view text);
// One tool-call fragment; absent parts are left out of the delta.
std::string chat_tool_call_block(std::optional<std::uint64_t> index, std::optional<std::string> id,
                                 std::optional<std::string> name, std::optional<std::string> arguments);
// A last chunk with `finish_reason`, carrying a usage object when `usage_json` is given.
std::string chat_finish_block(std::string_view finish_reason, std::optional<std::string> usage_json = std::nullopt);
// A chunk without choices that carries only usage.
std::string chat_usage_block(std::string_view usage_json);
std::string chat_done_block();
// An error object sent in place of a chunk.
std::string chat_error_block(std::string_view type, std::string_view message);
// A whole non-streamed answer.
std::string chat_response_body(std::string_view text, std::string_view finish_reason = "stop");

// ---- Anthropic Messages stream blocks ("event: …\ndata: …\n\n").
std::string anthropic_message_start_block(std::uint32_t input_tokens);
std::string anthropic_text_block(std::uint64_t index, std::string_view text);
std::string anthropic_tool_use_start_block(std::uint64_t index, std::string_view id, std::string_view name);
std::string anthropic_input_json_block(std::uint64_t index, std::string_view partial_json);
std::string anthropic_message_delta_block(std::string_view stop_reason, std::uint32_t output_tokens);
std::string anthropic_message_stop_block();
std::string anthropic_error_block(std::string_view type, std::string_view message);
// A whole non-streamed answer with one text block.
std::string anthropic_response_body(std::string_view text, std::string_view stop_reason = "end_turn");

class ModelPeer {
public:
    ModelPeer() = default;

    // Every POST is answered with `response` until another answer is scripted.
    void answer(ScriptedResponse response);
    // A streamed answer of `blocks`, `gap` apart.
    void stream(std::vector<std::string> blocks, std::chrono::milliseconds gap = {});
    // A streamed answer of `blocks` whose connection is closed after the last one, mid-answer.
    void stream_then_cut(std::vector<std::string> blocks);
    // A streamed answer that sends `blocks` and then falls silent for `silence` before ending.
    void stream_then_fall_silent(std::vector<std::string> blocks, std::chrono::milliseconds silence);

    // "http://127.0.0.1:<port><path>".
    std::string url(std::string_view path = "") const;

    HttpTestServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::optional<RecordedRequest> last_request() const { return server_.last_request(); }

private:
    HttpTestServer server_;
};

}  // namespace testing_support
