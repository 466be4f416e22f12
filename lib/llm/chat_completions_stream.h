// The events of a streamed Chat Completions answer: each "data: " payload is read as one chunk and becomes, in
// order, reasoning, text, function-call, tool-call fragments (not joined: each carries its index), usage and
// finish-reason events. "[DONE]" is skipped (the end of the body ends the stream); a payload that does not read
// as a chunk is dropped, unless it is an error object sent by the server, which becomes an error item.
//
// Thread-safety: one consumer at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "llm/model_event_stream.h"

namespace lumora::llm {

// The events of one chunk, appended in order.
void chunk_events(const api::StreamChunk& chunk, std::vector<StreamItem>& out);

class ChatCompletionsEventStream final : public ModelEventStream {
public:
    explicit ChatCompletionsEventStream(std::unique_ptr<core::Stream<std::string>> body,
                 std::size_t max_line_bytes = SseDataLines::default_max_line_bytes)
        : ModelEventStream(std::move(body), max_line_bytes) {}

protected:
    void convert(std::string_view payload, std::vector<StreamItem>& out) override;
    bool finished() const override { return finished_; }

private:
    bool finished_ = false;
};

}  // namespace lumora::llm
