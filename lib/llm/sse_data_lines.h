// SseDataLines: cuts a server-sent-event body into the payloads of its "data: " lines, however the network split
// the bytes. A line ends at LF; it is trimmed of white space (a CR before the LF included) and kept only when it
// begins with "data: " (with the blank); each data line is one payload on its own. Bytes stay bytes until their
// line is complete, so a character split between two reads comes out whole; invalid UTF-8 becomes U+FFFD. A last
// line without LF is never given. A line may not grow past `max_line_bytes` (outside input is bounded).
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

    explicit SseDataLines(std::size_t max_line_bytes = default_max_line_bytes) : max_line_bytes_(max_line_bytes) {}

    // Appends the payload of every data line that `bytes` completes to `out`. False when the unfinished line has
    // grown past the limit (the stream cannot go on).
    bool feed(std::string_view bytes, std::vector<std::string>& out);

private:
    core::http::LineParser lines_;
    std::vector<std::string> complete_;
    std::size_t max_line_bytes_;
    std::size_t open_line_bytes_ = 0;  // bytes of the line not yet ended
};

}  // namespace lumora::llm
