#include "web/page_text.h"

#include <array>

#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "html/html_to_text.h"
#include "html/parsed_html.h"
#include "web/html_query.h"

namespace lumora::web {
namespace {

constexpr std::array<std::string_view, 8> kNoiseTags = {"script", "style",  "nav",      "header",
                                                         "footer", "aside", "noscript", "iframe"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i]) return false;
    return true;
}

// First position at or after `from` where `pattern` (lower case, starting with '<') occurs, ignoring ASCII case.
std::size_t find_ci(std::string_view text, std::string_view pattern, std::size_t from) {
    while (from < text.size()) {
        const std::size_t at = text.find('<', from);
        if (at == std::string_view::npos) return std::string_view::npos;
        if (starts_with_ci(text.substr(at), pattern)) return at;
        from = at + 1;
    }
    return std::string_view::npos;
}

// One noise tag, in one pass that gives the same result as deleting the first pair and searching again from the
// start: the kept text is built in `out`, and a new opening that the deletion joins together across its edges is
// noticed at the junction.
std::string remove_tag(std::string_view text, std::string_view tag) {
    const std::string open = "<" + std::string(tag);
    const std::string close = "</" + std::string(tag) + ">";
    std::string out;
    out.reserve(text.size());
    std::size_t cursor = 0;
    for (;;) {
        // An opening whose first k characters end `out` and whose rest starts the unread text.
        std::size_t junction = 0;
        for (std::size_t k = std::min(open.size() - 1, out.size()); k >= 1 && junction == 0; --k) {
            if (starts_with_ci(std::string_view(out).substr(out.size() - k), std::string_view(open).substr(0, k)) &&
                starts_with_ci(text.substr(cursor), std::string_view(open).substr(k)))
                junction = k;
        }
        std::size_t open_at = cursor;  // where the search for the closing tag starts, in `text`
        if (junction == 0) {
            open_at = find_ci(text, open, cursor);
            if (open_at == std::string_view::npos) break;
        }
        const std::size_t close_at = find_ci(text, close, open_at);
        if (close_at == std::string_view::npos) break;
        if (junction > 0) out.resize(out.size() - junction);
        else out.append(text.substr(cursor, open_at - cursor));
        cursor = close_at + close.size();
    }
    out.append(text.substr(cursor));
    return out;
}

const GumboNode* main_container(const GumboNode& root) {
    const GumboNode* article = nullptr;
    const GumboNode* main = nullptr;
    const GumboNode* role_main = nullptr;
    const GumboNode* body = nullptr;
    html_query::each_element(root, [&](const GumboNode& node) {
        const GumboElement& e = node.v.element;
        if (!article && e.tag == GUMBO_TAG_ARTICLE) article = &node;
        if (!main && e.tag == GUMBO_TAG_MAIN) main = &node;
        if (!role_main) {
            const char* role = html_query::attribute(e, "role");
            if (role != nullptr && std::string_view(role) == "main") role_main = &node;
        }
        if (!body && e.tag == GUMBO_TAG_BODY) body = &node;
        return article == nullptr;  // nothing is preferred over the first article
    });
    if (article) return article;
    if (main) return main;
    if (role_main) return role_main;
    return body;
}

std::optional<std::string> first_title(std::string_view html, bool& found);

// The title lies before the first "</title": parsing the page up to there finds the same first <title> (its text
// ends at that tag in either parse) without a second parse of a large page. When that prefix holds no title (the
// text "</title" appeared earlier, in a script say), the whole page is parsed.
std::optional<std::string> page_title(std::string_view html) {
    bool found = false;
    if (const auto end = find_ci(html, "</title", 0); end != std::string_view::npos) {
        auto title = first_title(html.substr(0, end), found);
        if (found) return title;
    }
    return first_title(html, found);
}

std::optional<std::string> first_title(std::string_view html, bool& found) {
    found = false;
    auto parsed = html::parse_html(html);
    if (!parsed.output()) return std::nullopt;
    const GumboNode* title = nullptr;
    html_query::each_element(*parsed.output()->document, [&](const GumboNode& node) {
        if (node.v.element.tag != GUMBO_TAG_TITLE) return true;
        title = &node;
        return false;
    });
    if (!title) return std::nullopt;
    found = true;
    const std::string text = html_query::text_content(*title);
    const std::string_view trimmed = core::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::string remove_noise(std::string_view html) {
    std::string text(html);
    for (auto tag : kNoiseTags) text = remove_tag(text, tag);
    return text;
}

PageText html_page_text(std::string_view html) {
    PageText page;
    page.title = page_title(html);
    const std::string cleaned = remove_noise(html);
    std::string markup;
    {
        auto parsed = html::parse_html(cleaned);
        const GumboNode* container = parsed.output() ? main_container(*parsed.output()->document) : nullptr;
        markup = container ? html_query::outer_html(*container) : cleaned;
    }
    page.text = collapse_blank_lines(wrap_lines(html::html_to_text(markup), kWrapColumns));
    return page;
}

std::string collapse_blank_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool first = true;
    bool previous_empty = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = core::trim(line);
        if (!trimmed.empty()) {
            out.append(trimmed);
            out += '\n';
            previous_empty = false;
        } else {
            if (first || !previous_empty) out += '\n';
            previous_empty = true;
        }
        first = false;
        if (last) break;
        start = end + 1;
    }
    return std::string(core::trim(out));
}

std::string wrap_lines(std::string_view text, std::size_t columns) {
    std::string out;
    out.reserve(text.size() + text.size() / 64);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        for (;;) {
            // The byte offset of the character just past the width, and the last space before it.
            const std::size_t width_end = core::first_chars(line, columns + 1).size();
            if (core::first_chars(line, columns).size() == line.size()) break;
            std::size_t space = line.substr(0, width_end).rfind(' ');
            if (space == std::string_view::npos || space == 0) {
                space = line.find(' ', width_end);
                if (space == std::string_view::npos) break;
            }
            out.append(line.substr(0, space));
            out += '\n';
            line.remove_prefix(space + 1);
        }
        out.append(line);
        if (last) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string truncate_content(std::string_view text) {
    if (text.size() <= kContentLimitBytes) return std::string(text);
    std::string_view prefix = core::cut_at_bytes(text, kContentLimitBytes);
    if (const auto lf = prefix.rfind('\n'); lf != std::string_view::npos) prefix = prefix.substr(0, lf);
    return std::string(prefix) + "\n\n[Content truncated at 50000 characters]";
}

std::size_t word_count(std::string_view text) { return core::split_white_space(text).size(); }

}  // namespace lumora::web
