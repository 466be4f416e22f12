#include "core/http/line_parser.h"

#include <cstring>

namespace core::http {

namespace {

std::string without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

void LineParser::feed(std::string_view bytes, std::vector<std::string>& out) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p != end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (lf == nullptr) {
            partial_line_.append(p, end);
            return;
        }
        if (partial_line_.empty()) {
            out.push_back(without_cr(std::string_view(p, static_cast<std::size_t>(lf - p))));
        } else {
            partial_line_.append(p, lf);
            out.push_back(without_cr(partial_line_));
            partial_line_.clear();
        }
        p = lf + 1;
    }
}

void LineParser::finish(std::vector<std::string>& out) {
    if (partial_line_.empty()) return;
    out.push_back(without_cr(partial_line_));
    partial_line_.clear();
}

}  // namespace core::http
