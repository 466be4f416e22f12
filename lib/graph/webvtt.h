// Reading WebVTT meeting transcripts into cues: start and end in seconds, the speaker of a "<v Name>" voice tag,
// and the text. Line ends may be LF, CRLF or CR. Blocks without a timing line (the header, NOTE blocks) are
// skipped.
//
// Thread-safety: pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::graph {

struct VttCue {
    double start_s = 0;
    double end_s = 0;
    std::optional<std::string> speaker;
    std::string text;
};

std::vector<VttCue> parse_vtt(std::string_view text);

}  // namespace lumora::graph
