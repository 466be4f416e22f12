// Turning a fetched web page into the text `scrape_url` returns: noise elements cut out of the markup, the page's
// main container picked and converted to plain text by the program's HTML-to-text converter, lines wrapped and
// tidied, and overlong text cut with a marker.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::web {

inline constexpr std::size_t kContentLimitBytes = 50'000;
inline constexpr std::size_t kWrapColumns = 120;

struct PageText {
    std::optional<std::string> title;  // the first <title>, trimmed; nullopt when missing or blank
    std::string text;                  // the main container's text, before truncation
};

// Cuts each noise element (script, style, nav, header, footer, aside, noscript, iframe, in that order) from the
// markup text: from the first "<name" (ASCII case ignored; a longer name starting with it matches too) through the
// first "</name>" after it, repeated until a tag has no such pair left. Nested elements of the same name are cut at
// the first closing tag; an element never closed stays.
std::string remove_noise(std::string_view html);

// Title and main text of an HTML page.
PageText html_page_text(std::string_view html);

// Lines trimmed, runs of blank lines collapsed to one, the whole trimmed.
std::string collapse_blank_lines(std::string_view text);

// Lines longer than `columns` characters broken at the last space that keeps them within it (a longer word stays
// whole on its own line).
std::string wrap_lines(std::string_view text, std::size_t columns);

// The text unchanged when it is at most kContentLimitBytes long; otherwise its longest whole-character prefix
// within the limit, cut before its last line feed when it has one, followed by "\n\n[Content truncated at 50000
// characters]".
std::string truncate_content(std::string_view text);

// Number of white-space-separated words.
std::size_t word_count(std::string_view text);

}  // namespace lumora::web
