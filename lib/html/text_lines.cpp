#include "html/text_lines.h"

#include "core/text/white_space.h"

namespace lumora::html {

std::string non_blank_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (const auto line = core::trim(text.substr(start, end - start)); !line.empty()) {
            if (!out.empty()) {
                out += '\n';
            }
            out += line;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace lumora::html
