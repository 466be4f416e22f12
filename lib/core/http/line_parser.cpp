/*
 * Cuts incoming chunks at LF and carries an unfinished line over in partial_line_ until a later
 * feed or finish completes it. The first error is stored and ends all further output.
 */
#include "core/http/line_parser.h"

#include <fmt/format.h>

#include <cstring>

#include "core/http/http_error.h"

namespace core::http {

namespace {

std::string without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

core::Result<void> LineParser::feed(std::string_view bytes, std::vector<std::string>& out) {
    if (error_) return std::unexpected(*error_);
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p != end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* line_end = lf != nullptr ? lf : end;
        // Checked before anything is buffered, so partial_line_ never exceeds the limit. A CR
        // counts too: with a limit of 4, "abcd\r\n" fails.
        if (partial_line_.size() + static_cast<std::size_t>(line_end - p) > max_line_bytes_)
            return fail_line_too_long();
        if (lf == nullptr) {
            partial_line_.append(p, end);
            return {};
        }
        if (partial_line_.empty()) {
            out.push_back(without_cr(std::string_view(p, static_cast<std::size_t>(lf - p))));
        } else {
            // Joined before the CR is dropped, as the CR may have ended the previous chunk.
            partial_line_.append(p, lf);
            out.push_back(without_cr(partial_line_));
            partial_line_.clear();
        }
        p = lf + 1;
    }
    return {};
}

void LineParser::finish(std::vector<std::string>& out) {
    if (error_ || partial_line_.empty()) return;
    // A trailing CR goes here too, even without an LF: "ab\r" gives "ab".
    out.push_back(without_cr(partial_line_));
    partial_line_.clear();
}

core::Result<void> LineParser::fail_line_too_long() {
    partial_line_.clear();
    partial_line_.shrink_to_fit();
    error_ = core::Error(HttpErrorKind::TooLarge, fmt::format("line longer than {} bytes", max_line_bytes_));
    return std::unexpected(*error_);
}

}  // namespace core::http
