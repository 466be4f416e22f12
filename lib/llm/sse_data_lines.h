// SseDataLines: cuts a server-sent-event body into the payloads of its "data: " lines, however the network split
// the bytes. A line ends at LF; it is trimmed of white space (a CR before the LF included) and kept only when it
// begins with "data: " (with the blank); each data line is one payload on its own. Bytes stay bytes until their
// line is complete, so a character split between two reads comes out whole; invalid UTF-8 becomes U+FFFD. A last
// line without LF is never given. A line may not pass `max_line_bytes` (outside input is bounded), however its
// bytes arrive: one read or many.
//
// Thread-safety: none; one per stream.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/http/line_parser.h"

namespace lumora::llm {

class SseDataLines {
public:
    static constexpr std::size_t default_max_line_bytes = 4 << 20;

    explicit SseDataLines(std::size_t max_line_bytes = default_max_line_bytes) : lines_(max_line_bytes) {}

    // Appends the payload of every data line that `bytes` completes to `out`. False once a line has passed the
    // limit (the stream cannot go on); the lines completed before it are still appended, and every later call
    // is false and appends nothing.
    bool feed(std::string_view bytes, std::vector<std::string>& out);

private:
    core::http::LineParser lines_;
    std::vector<std::string> complete_;
};

}  // namespace lumora::llm
