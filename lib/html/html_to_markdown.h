// HTML to Markdown for text extraction: the page's title, description and keywords, its body as Markdown
// (headings, paragraphs, lists, links, emphasis, code, quotes, tables as "| a | b |" lines), and the links it
// holds. Markup inside paragraphs, list items, headings and table cells is flattened to plain text; scripts,
// styles and embedded objects are dropped everywhere; <pre> keeps its own line breaks.
//
// The body is tidied: lines trimmed, runs of blank lines collapsed to one, no blank lines at the end.
// Conversion never fails and takes time linear in the input (parsing as in parsed_html.h).
//
// Thread-safety: pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::html {

struct HtmlLink {
    std::string text;  // never empty
    std::string href;
};

struct HtmlMarkdown {
    std::optional<std::string> title;        // the first <title>'s text, trimmed (inner line breaks kept)
    std::optional<std::string> description;  // content of <meta name="description">, trimmed
    std::optional<std::string> keywords;     // content of <meta name="keywords">, trimmed
    std::string body;
    // Every <a href> in document order, the first of each href only; empty hrefs, "#…" and "javascript:" skipped.
    // An href whose first link has no text is taken and yields nothing.
    std::vector<HtmlLink> links;
};

HtmlMarkdown html_to_markdown(std::string_view html);

}  // namespace lumora::html
