#include "store/onenote_text.h"

#include <fmt/format.h>

#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "html/html_to_text.h"
#include "html/text_lines.h"
#include "log/logger.h"

namespace lumora::store {

namespace {

constexpr std::string_view onenote_log_module = "onenote_processor";
constexpr std::size_t preview_chars = 500;

}  // namespace

std::string onenote_html_to_text(std::string_view html) {
    if (core::trim(html).empty()) {
        log::warn(onenote_log_module, "Empty HTML content provided");
        return {};
    }
    log::debug(onenote_log_module, fmt::format("Extracting text from HTML ({} bytes)", html.size()));
    std::string text = html::non_blank_lines(html::html_to_text(html));
    log::debug(onenote_log_module,
               fmt::format("Extracted {} chars of text from {} bytes HTML", core::char_count(text), html.size()));
    return text;
}

std::string onenote_text_preview(std::string_view html) {
    const std::string text = onenote_html_to_text(html);
    const std::string_view head = core::first_chars(text, preview_chars);
    if (head.size() == text.size()) {
        return text;
    }
    // The start of the last white-space character within the first 500.
    std::size_t cut = std::string_view::npos;
    for (std::size_t at = 0; at < head.size();) {
        const auto decoded = core::decode_utf8(head.substr(at));
        if (decoded.valid && core::is_white_space(decoded.code_point)) {
            cut = at;
        }
        at += decoded.length;
    }
    std::string preview(core::trim(cut == std::string_view::npos ? head : head.substr(0, cut)));
    preview += "...";
    return preview;
}

}  // namespace lumora::store
