#include "llm/sse_data_lines.h"

#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace lumora::llm {

bool SseDataLines::feed(std::string_view bytes, std::vector<std::string>& out) {
    complete_.clear();
    const bool within_limit = lines_.feed(bytes, complete_).has_value();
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
    return within_limit;
}

}  // namespace lumora::llm
