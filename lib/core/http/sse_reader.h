// SseReader: the events of a server-sent-event body, pulled from a stream of byte chunks (usually a
// ResponseStream). Parsing follows SseParser; errors of the source are passed on as they are, an event still open
// when the body ends is dropped, and a line or event longer than `max_event_bytes` is an error
// (HttpErrorKind::TooLarge) once the events before it were read.
//
// Thread-safety: one consumer at a time, like the source it owns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/stream.h"
#include "core/http/sse_parser.h"

namespace core::http {

class SseReader final : public core::Stream<SseEvent> {
public:
    explicit SseReader(std::unique_ptr<core::Stream<std::string>> source,
                       std::size_t max_event_bytes = SseParser::default_max_event_bytes);

    core::Result<std::optional<SseEvent>> next(const CancellationToken& token) override;

    std::optional<std::chrono::milliseconds> retry() const { return parser_.retry(); }
    const std::string& last_event_id() const { return parser_.last_event_id(); }

private:
    std::unique_ptr<core::Stream<std::string>> source_;
    SseParser parser_;
    std::vector<SseEvent> ready_;
    std::size_t next_ready_ = 0;
    std::optional<core::Error> error_;  // of the parser, given once the events before it are read
};

}  // namespace core::http
