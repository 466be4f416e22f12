// The texts the index keeps of a OneNote page, made from the page's HTML as the Graph service returns it: the
// plain page text (the page's `content` and the body of its embedding text) and a short preview
// (`content_preview`). Log lines go under the module "onenote_processor".
// Thread-safety: pure functions apart from logging; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumora::store {

// The page's text: one line per block, lines trimmed, no blank lines. Empty for empty or blank HTML (logged as a
// warning). Never fails.
std::string onenote_html_to_text(std::string_view html);

// The page text when it has at most 500 characters; otherwise its first 500 characters cut back to the last white
// space within them (when there is one), trimmed, followed by "...". Takes the HTML, not the text.
std::string onenote_text_preview(std::string_view html);

}  // namespace lumora::store
