// ModelEventStream: the common pull loop of the two providers' streamed answers. It reads the body one network
// block at a time, hands every "data: " payload to the provider's conversion, and gives out the events of one
// block before reading the next. Provider conversions report error events as error items; a read failure of the
// body becomes one "Stream error: {error}" item (transient for a cut connection or a time-out); a body that ends
// before the provider saw a finish reason ends in a transient error item instead of a normal end. An error item
// is the last item: the stream ends after it. An event line longer than `max_line_bytes` ends the stream with an
// error item. A cancelled token is passed on as its Cancelled error.
//
// Thread-safety: one consumer at a time.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/http/response_stream.h"
#include "llm/llm_client.h"
#include "llm/sse_data_lines.h"

namespace lumora::llm {

using StreamItem = std::variant<LlmStreamEvent, core::Error>;

class ModelEventStream : public LlmEventStream {
public:
    explicit ModelEventStream(std::unique_ptr<core::Stream<std::string>> body,
                              std::size_t max_line_bytes = SseDataLines::default_max_line_bytes);

    core::Result<std::optional<LlmStreamEvent>> next(const core::CancellationToken& token) override;

protected:
    // The events (and error items) of one data payload, appended in order.
    virtual void convert(std::string_view payload, std::vector<StreamItem>& out) = 0;
    // Whether the answer reached its finish reason (checked when the body ends).
    virtual bool finished() const = 0;

private:
    std::unique_ptr<core::Stream<std::string>> body_;
    SseDataLines lines_;
    std::vector<std::string> payloads_;
    std::vector<StreamItem> pending_;
    std::size_t next_pending_ = 0;
    bool ended_ = false;
};

// "Stream error: …" for an error object or event sent by the service; transient when its type or code says the
// service was overloaded, rate-limited or failed internally.
core::Error service_stream_error(std::string_view type, std::string_view message);

}  // namespace lumora::llm
