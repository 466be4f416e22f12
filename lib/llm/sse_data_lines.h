// SseDataLines: cuts a server-sent-event body into the payloads of its "data: " lines, however the network split
// the bytes. A line ends at LF; it is trimmed of white space (a CR before the LF included) and kept only when it
// begins with "data: " (with the blank); each data line is one payload on its own. Bytes stay bytes until their
// line is complete, so a character split between two reads comes out whole; invalid UTF-8 becomes U+FFFD. A last
// line without LF is never given.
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
    // Appends the payload of every data line that `bytes` completes to `out`.
    void feed(std::string_view bytes, std::vector<std::string>& out);

private:
    core::http::LineParser lines_;
    std::vector<std::string> complete_;
};

}  // namespace lumora::llm
