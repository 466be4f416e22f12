#include "core/http/sse_parser.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/text/utf8.h"

namespace core::http {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Position of the first CR or LF in [begin, end), or end.
const char* find_line_end(const char* begin, const char* end) {
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
    const char* limit = lf != nullptr ? lf : end;
    const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', static_cast<std::size_t>(limit - begin)));
    return cr != nullptr ? cr : limit;
}

}  // namespace

void SseParser::feed(std::string_view bytes, std::vector<SseEvent>& out) {
    // The mark may itself arrive split across chunks; bytes that only looked like its start are data.
    while (!bom_done_ && !bytes.empty()) {
        if (bytes.front() == byte_order_mark[bom_matched_]) {
            bytes.remove_prefix(1);
            if (++bom_matched_ == byte_order_mark.size()) bom_done_ = true;
        } else {
            bom_done_ = true;
            feed_lines(byte_order_mark.substr(0, bom_matched_), out);
        }
    }
    if (!bom_done_) return;
    feed_lines(bytes, out);
}

void SseParser::feed_lines(std::string_view bytes, std::vector<SseEvent>& out) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    if (skip_next_lf_ && p != end) {
        if (*p == '\n') ++p;
        skip_next_lf_ = false;
    }
    while (p != end) {
        const char* eol = find_line_end(p, end);
        if (eol == end) {
            partial_line_.append(p, end);
            return;
        }
        if (partial_line_.empty()) {
            process_line(std::string_view(p, static_cast<std::size_t>(eol - p)), out);
        } else {
            partial_line_.append(p, eol);
            process_line(partial_line_, out);
            partial_line_.clear();
        }
        p = eol + 1;
        if (*eol == '\r') {
            if (p == end)
                skip_next_lf_ = true;
            else if (*p == '\n')
                ++p;
        }
    }
}

void SseParser::process_line(std::string_view line, std::vector<SseEvent>& out) {
    if (line.empty()) {
        dispatch(out);
        return;
    }
    if (line.front() == ':') return;
    std::string repaired;
    if (!core::is_valid_utf8(line)) {
        repaired = core::repair_utf8(line);
        line = repaired;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        process_field(line, {});
        return;
    }
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    process_field(line.substr(0, colon), value);
}

void SseParser::process_field(std::string_view field, std::string_view value) {
    if (field == "data") {
        data_.append(value);
        data_.push_back('\n');
    } else if (field == "event") {
        event_type_.assign(value);
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) last_event_id_.assign(value);
    } else if (field == "retry") {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return;
        std::int64_t ms = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
        if (ec == std::errc()) retry_ = std::chrono::milliseconds(ms);
    }
}

void SseParser::dispatch(std::vector<SseEvent>& out) {
    if (data_.empty()) {
        event_type_.clear();
        return;
    }
    data_.pop_back();  // the "\n" after the last data line
    SseEvent& event = out.emplace_back();
    event.data = std::move(data_);
    if (!event_type_.empty()) event.event = std::move(event_type_);
    event.id = last_event_id_;
    data_.clear();
    event_type_.clear();
}

}  // namespace core::http
