// SseParser: turns the bytes of a server-sent-event stream into events, whatever way the bytes were split into
// chunks. Follows the event-stream field rules: `event`, `data` (several lines joined with "\n"), `id` (kept for
// later events), `retry`, comment lines starting with ':', lines ended by CR, LF or CRLF, a leading byte-order mark
// skipped, malformed UTF-8 replaced by U+FFFD. A sequence split across chunks stays whole because lines are only
// decoded once complete. An event still open when the stream ends is dropped.
//
// Thread-safety: none; one parser per stream, used by one thread at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::http {

struct SseEvent {
    std::string event = "message";  // the `event` field, "message" when the block had none
    std::string data;               // the `data` lines joined with "\n"
    std::string id;                 // the last `id` seen on the stream so far (empty when none)

    bool operator==(const SseEvent&) const = default;
};

class SseParser {
public:
    // Parses `bytes`, appending every event they complete to `out`.
    void feed(std::string_view bytes, std::vector<SseEvent>& out);

    // The reconnection time of the latest valid `retry` field, if any.
    std::optional<std::chrono::milliseconds> retry() const { return retry_; }
    const std::string& last_event_id() const { return last_event_id_; }

private:
    void feed_lines(std::string_view bytes, std::vector<SseEvent>& out);
    void process_line(std::string_view line, std::vector<SseEvent>& out);
    void process_field(std::string_view field, std::string_view value);
    void dispatch(std::vector<SseEvent>& out);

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
