#include "html/html_to_markdown.h"

#include <gumbo.h>

#include <set>

#include "core/text/white_space.h"
#include "html/parsed_html.h"

namespace lumora::html {

namespace {

bool dropped(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_TEMPLATE:
        return true;
    default:
        return false;
    }
}

bool is_element(const GumboNode* node) { return node->type == GUMBO_NODE_ELEMENT; }

bool is_text(const GumboNode* node) {
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

const GumboVector& children_of(const GumboNode* node) {
    return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

GumboTag tag_of(const GumboNode* node) { return is_element(node) ? node->v.element.tag : GUMBO_TAG_UNKNOWN; }

const char* attribute(const GumboNode* node, const char* name) {
    if (!is_element(node)) return nullptr;
    const GumboAttribute* found = gumbo_get_attribute(&node->v.element.attributes, name);
    return found ? found->value : nullptr;
}

// Texts of the descendant text nodes, in order; script and style contents are not text of the page.
void collect_text(const GumboNode* node, std::string& out) {
    if (is_text(node)) {
        out += node->v.text.text;
        return;
    }
    if (is_element(node) && dropped(tag_of(node))) return;
    if (!is_element(node) && node->type != GUMBO_NODE_DOCUMENT) return;
    const auto& children = children_of(node);
    for (unsigned i = 0; i < children.length; ++i) collect_text(static_cast<const GumboNode*>(children.data[i]), out);
}

std::string element_raw_text(const GumboNode* node) {
    std::string out;
    collect_text(node, out);
    return out;
}

std::string element_text(const GumboNode* node) {
    auto raw = element_raw_text(node);
    std::string out;
    for (auto word : core::split_white_space(raw)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string heading_line(int level, std::string_view text) {
    return std::string(static_cast<std::size_t>(level), '#') + " " + std::string(text) + "\n\n";
}

std::string convert(const GumboNode* element);

std::string convert_list(const GumboNode* list, bool ordered) {
    std::string out;
    std::size_t position = 0;
    const auto& children = children_of(list);
    for (unsigned i = 0; i < children.length; ++i) {
        auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (!is_element(child)) continue;
        ++position;
        if (tag_of(child) != GUMBO_TAG_LI) continue;
        auto text = element_text(child);
        if (text.empty()) continue;
        out += ordered ? std::to_string(position) + ". " : std::string("- ");
        out += text;
        out += '\n';
    }
    if (!out.empty()) out += '\n';
    return out;
}

void convert_row(const GumboNode* row, std::string& out) {
    const auto& cells = children_of(row);
    bool had_cell = false;
    for (unsigned i = 0; i < cells.length; ++i) {
        auto* cell = static_cast<const GumboNode*>(cells.data[i]);
        if (tag_of(cell) != GUMBO_TAG_TD && tag_of(cell) != GUMBO_TAG_TH) continue;
        out += "| ";
        out += element_text(cell);
        out += ' ';
        had_cell = true;
    }
    if (had_cell) out += "|\n";
}

std::string convert_table(const GumboNode* table) {
    std::string out = "\n";
    const auto& children = children_of(table);
    for (unsigned i = 0; i < children.length; ++i) {
        auto* child = static_cast<const GumboNode*>(children.data[i]);
        auto tag = tag_of(child);
        if (tag == GUMBO_TAG_TR) {
            convert_row(child, out);
        } else if (tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TBODY) {
            const auto& rows = children_of(child);
            for (unsigned r = 0; r < rows.length; ++r) {
                auto* row = static_cast<const GumboNode*>(rows.data[r]);
                if (tag_of(row) == GUMBO_TAG_TR) convert_row(row, out);
            }
        }
    }
    out += '\n';
    return out;
}

std::string convert_children(const GumboNode* element) {
    std::string out;
    const auto& children = children_of(element);
    for (unsigned i = 0; i < children.length; ++i) {
        auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (is_element(child)) {
            out += convert(child);
        } else if (is_text(child)) {
            auto text = core::trim(child->v.text.text);
            if (!text.empty()) {
                out += text;
                out += ' ';
            }
        }
    }
    return out;
}

std::string convert(const GumboNode* element) {
    auto tag = tag_of(element);
    if (dropped(tag)) return {};
    switch (tag) {
    case GUMBO_TAG_H1:
        return "# " + element_text(element) + "\n\n";
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
        return heading_line(static_cast<int>(tag - GUMBO_TAG_H2) + 2, element_text(element));
    case GUMBO_TAG_P: {
        auto text = element_text(element);
        return text.empty() ? std::string() : text + "\n\n";
    }
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
        return convert_list(element, tag == GUMBO_TAG_OL);
    case GUMBO_TAG_A: {
        auto text = element_text(element);
        const char* href = attribute(element, "href");
        if (!href) return text;
        if (text.empty()) return {};
        std::string_view target(href);
        if (target.starts_with("#") || target.starts_with("javascript:")) return text;
        return "[" + text + "](" + std::string(target) + ")";
    }
    case GUMBO_TAG_IMG: {
        const char* alt = attribute(element, "alt");
        return alt && *alt ? "![" + std::string(alt) + "]" : std::string();
    }
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_B:
        return "**" + element_text(element) + "**";
    case GUMBO_TAG_EM:
    case GUMBO_TAG_I:
        return "*" + element_text(element) + "*";
    case GUMBO_TAG_CODE:
        return "`" + element_text(element) + "`";
    case GUMBO_TAG_PRE: {
        // Preformatted text keeps its lines; only the blank edges go.
        auto text = std::string(core::trim(element_raw_text(element)));
        return text.empty() ? std::string() : "```\n" + text + "\n```\n\n";
    }
    case GUMBO_TAG_BLOCKQUOTE: {
        auto text = element_text(element);
        if (text.empty()) return {};
        std::string quoted;
        for (char c : text) quoted += c == '\n' ? std::string("\n> ") : std::string(1, c);
        return "> " + quoted + "\n\n";
    }
    case GUMBO_TAG_BR:
        return "\n";
    case GUMBO_TAG_HR:
        return "\n---\n\n";
    case GUMBO_TAG_TABLE:
        return convert_table(element);
    default:
        return convert_children(element);
    }
}

// Depth-first search for the first element with `tag` (document order), optionally with name=`name`.
const GumboNode* find_first(const GumboNode* node, GumboTag tag, const char* name = nullptr) {
    if (is_element(node) && tag_of(node) == tag) {
        if (!name) return node;
        const char* value = attribute(node, "name");
        if (value && std::string_view(value) == name) return node;
    }
    if (!is_element(node) && node->type != GUMBO_NODE_DOCUMENT) return nullptr;
    const auto& children = children_of(node);
    for (unsigned i = 0; i < children.length; ++i)
        if (auto* found = find_first(static_cast<const GumboNode*>(children.data[i]), tag, name)) return found;
    return nullptr;
}

void collect_links(const GumboNode* node, std::set<std::string>& taken, std::vector<HtmlLink>& links) {
    if (!is_element(node) && node->type != GUMBO_NODE_DOCUMENT) return;
    if (tag_of(node) == GUMBO_TAG_A) {
        if (const char* href = attribute(node, "href")) {
            std::string_view target(href);
            if (!target.empty() && !target.starts_with("#") && !target.starts_with("javascript:") &&
                taken.insert(std::string(target)).second) {
                auto text = element_text(node);
                if (!text.empty()) links.push_back({std::move(text), std::string(target)});
            }
        }
    }
    const auto& children = children_of(node);
    for (unsigned i = 0; i < children.length; ++i)
        collect_links(static_cast<const GumboNode*>(children.data[i]), taken, links);
}

std::string tidy(std::string_view markdown) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= markdown.size()) {
        auto end = markdown.find('\n', start);
        if (end == std::string_view::npos) end = markdown.size();
        auto line = markdown.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(core::trim(line));
        start = end + 1;
        if (end == markdown.size()) break;
    }
    std::vector<std::string_view> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty() && i > 0 && lines[i - 1].empty()) continue;
        kept.push_back(lines[i]);
    }
    while (!kept.empty() && kept.back().empty()) kept.pop_back();
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '\n';
        out += kept[i];
    }
    return out;
}

std::optional<std::string> meta_content(const GumboNode* root, const char* name) {
    auto* meta = find_first(root, GUMBO_TAG_META, name);
    if (!meta) return std::nullopt;
    const char* content = attribute(meta, "content");
    if (!content) return std::nullopt;
    return std::string(core::trim(content));
}

}  // namespace

HtmlMarkdown html_to_markdown(std::string_view html) {
    HtmlMarkdown result;
    auto parsed = parse_html(html);
    const GumboOutput* output = parsed.output();
    if (!output) return result;
    const GumboNode* document = output->document;
    if (auto* title = find_first(document, GUMBO_TAG_TITLE)) result.title = std::string(core::trim(element_raw_text(title)));
    result.description = meta_content(document, "description");
    result.keywords = meta_content(document, "keywords");
    std::string markdown;
    if (auto* body = find_first(document, GUMBO_TAG_BODY)) {
        markdown = convert(body);
    } else if (output->root && is_element(output->root)) {
        const auto& children = children_of(output->root);
        for (unsigned i = 0; i < children.length; ++i) {
            auto* child = static_cast<const GumboNode*>(children.data[i]);
            if (is_element(child)) markdown += convert(child);
        }
    }
    result.body = tidy(markdown);
    std::set<std::string> taken;
    collect_links(document, taken, result.links);
    return result;
}

}  // namespace lumora::html
