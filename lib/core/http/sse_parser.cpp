/*
 * Cuts a chunked byte stream into lines and folds each line's field into the event being gathered.
 * Bytes pass from feed through feed_lines, process_line and process_field, and a blank line makes
 * dispatch append the event to the caller's vector. Unfinished lines, gathered data and a pending
 * CR live in members between calls, so chunks must be fed in stream order.
 */
#include "core/http/sse_parser.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/http/http_error.h"
#include "core/text/utf8.h"

namespace core::http {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Position of the first CR or LF in [begin, end), or end.
const char* find_line_end(const char* begin, const char* end) {
    // The LF is sought first so that the CR search stops there and does not scan the rest of the
    // chunk for every line.
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
    const char* limit = lf != nullptr ? lf : end;
    const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', static_cast<std::size_t>(limit - begin)));
    return cr != nullptr ? cr : limit;
}

}  // namespace

core::Result<void> SseParser::feed(std::string_view bytes, std::vector<SseEvent>& out) {
    if (error_) return std::unexpected(*error_);
    // The mark may itself arrive split across chunks; bytes that only looked like its start are data.
    while (!bom_done_ && !bytes.empty()) {
        if (bytes.front() == byte_order_mark[bom_matched_]) {
            bytes.remove_prefix(1);
            if (++bom_matched_ == byte_order_mark.size()) bom_done_ = true;
        } else {
            bom_done_ = true;
            // Replays the matched prefix as data: after EF BB, a following 'A' sends those two
            // bytes first, then the rest of the chunk, still holding 'A', goes through the call
            // below.
            if (!feed_lines(byte_order_mark.substr(0, bom_matched_), out)) return std::unexpected(*error_);
        }
    }
    if (bom_done_ && !feed_lines(bytes, out)) return std::unexpected(*error_);
    return {};
}

bool SseParser::feed_lines(std::string_view bytes, std::vector<SseEvent>& out) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    // An empty chunk leaves the flag set, so the LF of a split CRLF is still recognised later.
    if (skip_next_lf_ && p != end) {
        if (*p == '\n') ++p;
        skip_next_lf_ = false;
    }
    while (p != end) {
        const char* eol = find_line_end(p, end);
        // Checked before appending, so partial_line_ never grows past the limit; a line of exactly
        // max_event_bytes_ passes.
        if (partial_line_.size() + static_cast<std::size_t>(eol - p) > max_event_bytes_)
            return fail("line");
        if (eol == end) {
            partial_line_.append(p, end);
            return true;
        }
        // A line lying whole within the chunk is parsed in place, without a copy.
        if (partial_line_.empty()) {
            if (!process_line(std::string_view(p, static_cast<std::size_t>(eol - p)), out)) return false;
        } else {
            partial_line_.append(p, eol);
            bool processed = process_line(partial_line_, out);
            partial_line_.clear();
            if (!processed) return false;
        }
        p = eol + 1;
        if (*eol == '\r') {
            if (p == end)
                skip_next_lf_ = true;
            else if (*p == '\n')
                ++p;
        }
    }
    return true;
}

bool SseParser::process_line(std::string_view line, std::vector<SseEvent>& out) {
    if (line.empty()) {
        dispatch(out);
        return true;
    }
    if (line.front() == ':') return true;
    // Declared out here because line may point into it until the function returns.
    std::string repaired;
    if (!core::is_valid_utf8(line)) {
        repaired = core::repair_utf8(line);
        line = repaired;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return process_field(line, {});
    std::string_view value = line.substr(colon + 1);
    // Only one space is dropped: "data:  x" gives " x".
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return process_field(line.substr(0, colon), value);
}

bool SseParser::process_field(std::string_view field, std::string_view value) {
    if (field == "data") {
        // The added newline counts too: with a limit of 8, a first value of 7 bytes fits and one
        // of 8 fails.
        if (data_.size() + value.size() + 1 > max_event_bytes_) return fail("data");
        data_.append(value);
        data_.push_back('\n');
    } else if (field == "event") {
        event_type_.assign(value);
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) last_event_id_.assign(value);
    } else if (field == "retry") {
        // from_chars alone would accept "-5" and read "10s" as 10. A number too large for 64 bits
        // leaves the earlier retry_ in place.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return true;
        std::int64_t ms = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
        if (ec == std::errc()) retry_ = std::chrono::milliseconds(ms);
    }
    return true;
}

void SseParser::dispatch(std::vector<SseEvent>& out) {
    // A bare "data" line still stores "\n", so it yields an event with empty data; only a block
    // without data lines is dropped.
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

// Frees buffers that the caller's line view may point into, so callers must return without reading
// it.
bool SseParser::fail(std::string_view what) {
    partial_line_.clear();
    partial_line_.shrink_to_fit();
    data_.clear();
    data_.shrink_to_fit();
    error_ = core::Error(HttpErrorKind::TooLarge,
                         fmt::format("server-sent event {} longer than {} bytes", what, max_event_bytes_));
    return false;
}

}  // namespace core::http
