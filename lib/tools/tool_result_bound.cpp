#include "tools/tool_result_bound.h"

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace lumora::tools {

bool exceeds_tool_result_bound(std::string_view text) {
    return text.size() > kMaxToolResultBytes + kToolResultNoteBytes;
}

std::string cut_tool_result(std::string_view text, std::size_t total, std::string_view who, std::string_view quien,
                            std::string_view detail, std::string_view detalle) {
    // A few bytes past the bound so that a character the bound falls inside is seen whole and then left out.
    const std::string kept(
        core::cut_at_bytes(core::repair_utf8(text.substr(0, kMaxToolResultBytes + 4)), kMaxToolResultBytes));
    return fmt::format("{}\n\n... [output truncated at {} bytes: {} sent {} bytes{} / resultado recortado a {} bytes: {} "
                       "envió {} bytes{}]",
                       kept, kMaxToolResultBytes, who, total, detail, kMaxToolResultBytes, quien, total, detalle);
}

}  // namespace lumora::tools
