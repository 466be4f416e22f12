#include "llm/sse_data_lines.h"

#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace lumora::llm {

bool SseDataLines::feed(std::string_view bytes, std::vector<std::string>& out) {
    const auto last_lf = bytes.rfind('\n');
    open_line_bytes_ = last_lf == std::string_view::npos ? open_line_bytes_ + bytes.size() : bytes.size() - last_lf - 1;
    if (open_line_bytes_ > max_line_bytes_) return false;
    complete_.clear();
    lines_.feed(bytes, complete_);
    static constexpr std::string_view prefix = "data: ";
    for (auto& raw : complete_) {
        std::string_view line = raw;
        std::string repaired;
        if (!core::is_valid_utf8(line)) {
            repaired = core::repair_utf8(line);
            line = repaired;
        }
        line = core::trim(line);
        if (!line.starts_with(prefix)) continue;
        out.emplace_back(line.substr(prefix.size()));
    }
    return true;
}

}  // namespace lumora::llm
