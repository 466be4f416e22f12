#include "graph/webvtt.h"

#include <cctype>
#include <charconv>

namespace lumora::graph {

namespace {

// "HH:MM:SS.mmm" or "MM:SS.mmm".
std::optional<double> parse_timestamp(std::string_view t) {
    int fields[3] = {0, 0, 0};
    int count = 0;
    std::size_t pos = 0;
    while (count < 3) {
        const std::size_t start = pos;
        while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) ++pos;
        if (pos == start) return std::nullopt;
        std::from_chars(t.data() + start, t.data() + pos, fields[count++]);
        if (pos < t.size() && t[pos] == ':') {
            ++pos;
            continue;
        }
        break;
    }
    if (count < 2 || pos >= t.size() || t[pos] != '.') return std::nullopt;
    ++pos;
    const std::size_t start = pos;
    while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) ++pos;
    if (pos - start != 3 || pos != t.size()) return std::nullopt;
    int millis = 0;
    std::from_chars(t.data() + start, t.data() + pos, millis);
    const double h = count == 3 ? fields[0] : 0;
    const double m = count == 3 ? fields[1] : fields[0];
    const double s = count == 3 ? fields[2] : fields[1];
    return h * 3600 + m * 60 + s + millis / 1000.0;
}

bool parse_timing(std::string_view line, double& start, double& end) {
    const auto arrow = line.find(" --> ");
    if (arrow == std::string_view::npos) return false;
    std::string_view right = line.substr(arrow + 5);
    right = right.substr(0, right.find(' '));  // cue settings follow a blank
    auto a = parse_timestamp(line.substr(0, arrow));
    auto b = parse_timestamp(right);
    if (!a || !b) return false;
    start = *a;
    end = *b;
    return true;
}

}  // namespace

std::vector<VttCue> parse_vtt(std::string_view input) {
    std::string text;
    text.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
        } else {
            text.push_back(input[i]);
        }
    }
    std::vector<VttCue> cues;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto gap = rest.find("\n\n");
        std::string_view block = rest.substr(0, gap);
        rest = gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 2);
        // The lines of the block: an optional identifier, the timing line, then the text.
        VttCue cue;
        bool timed = false;
        std::string body;
        while (!block.empty()) {
            const auto nl = block.find('\n');
            std::string_view line = block.substr(0, nl);
            block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
            if (!timed) {
                timed = parse_timing(line, cue.start_s, cue.end_s);
                continue;
            }
            if (!body.empty()) body.push_back('\n');
            body.append(line);
        }
        if (!timed) continue;
        std::string_view b = body;
        if (b.starts_with("<v ")) {
            const auto close = b.find('>');
            if (close != std::string_view::npos) {
                cue.speaker = std::string(b.substr(3, close - 3));
                b.remove_prefix(close + 1);
                if (b.ends_with("</v>")) b.remove_suffix(4);
            }
        }
        cue.text = std::string(b);
        cues.push_back(std::move(cue));
    }
    return cues;
}

}  // namespace lumora::graph
