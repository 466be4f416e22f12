// SseParser: turns the bytes of a server-sent-event stream into events, whatever way the bytes were split into
// chunks. Follows the event-stream field rules: `event`, `data` (several lines joined with "\n"), `id` (kept for
// later events), `retry`, comment lines starting with ':', lines ended by CR, LF or CRLF, a leading byte-order mark
// skipped, malformed UTF-8 replaced by U+FFFD. A sequence split across chunks stays whole because lines are only
// decoded once complete. An event still open when the stream ends is dropped.
//
// An event is bounded: a line, or the data an event gathers, longer than `max_event_bytes` is an error
// (HttpErrorKind::TooLarge), reported as soon as the limit is passed, so a peer that never ends a line or an event
// cannot exhaust memory. Events completed before it are still appended; after an error every call gives the same
// error and appends nothing.
//
// Thread-safety: none; one parser per stream, used by one thread at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core::http {

struct SseEvent {
    std::string event = "message";  // the `event` field, "message" when the block had none
    std::string data;               // the `data` lines joined with "\n"
    std::string id;                 // the last `id` seen on the stream so far (empty when none)

    bool operator==(const SseEvent&) const = default;
};

class SseParser {
public:
    static constexpr std::size_t default_max_event_bytes = std::size_t{16} << 20;

    explicit SseParser(std::size_t max_event_bytes = default_max_event_bytes) : max_event_bytes_(max_event_bytes) {}

    // Parses `bytes`, appending every event they complete to `out`.
    core::Result<void> feed(std::string_view bytes, std::vector<SseEvent>& out);

    // The reconnection time of the latest valid `retry` field, if any.
    std::optional<std::chrono::milliseconds> retry() const { return retry_; }
    const std::string& last_event_id() const { return last_event_id_; }

private:
    // These return false once the event limit was passed (`error_` says why).
    bool feed_lines(std::string_view bytes, std::vector<SseEvent>& out);
    bool process_line(std::string_view line, std::vector<SseEvent>& out);
    bool process_field(std::string_view field, std::string_view value);
    void dispatch(std::vector<SseEvent>& out);
    bool fail(std::string_view what);

    std::size_t max_event_bytes_;
    std::optional<core::Error> error_;
    std::size_t bom_matched_ = 0;
    bool bom_done_ = false;
    bool skip_next_lf_ = false;  // the previous line ended with CR; an LF right after it belongs to it
    std::string partial_line_;
    std::string data_;
    std::string event_type_;
    std::string last_event_id_;
    std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace core::http
