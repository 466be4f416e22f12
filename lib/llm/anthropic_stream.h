// The events of a streamed Anthropic Messages answer, translated into the Chat Completions events: a
// "content_block_start" of a tool-use block gives a tool-call fragment (id and name) under the next tool-call
// index, its "input_json_delta"s give argument fragments under the same index, "text_delta"s give text, and the
// "message_delta" that carries the stop reason gives the token usage (input counted at "message_start") and the
// finish reason. An "error" event becomes an error item; other events and unreadable lines are skipped.
//
// Thread-safety: one consumer at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "llm/model_event_stream.h"

namespace lumora::llm {

class AnthropicEventStream final : public ModelEventStream {
public:
    explicit AnthropicEventStream(std::unique_ptr<core::Stream<std::string>> body,
                 std::size_t max_line_bytes = SseDataLines::default_max_line_bytes)
        : ModelEventStream(std::move(body), max_line_bytes) {}

protected:
    void convert(std::string_view payload, std::vector<StreamItem>& out) override;
    bool finished() const override { return finished_; }

private:
    std::map<std::uint64_t, std::uint64_t> block_to_call_;
    std::uint64_t next_call_index_ = 0;
    std::uint32_t input_tokens_ = 0;
    bool finished_ = false;
};

}  // namespace lumora::llm
