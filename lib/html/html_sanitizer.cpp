#include "html/html_sanitizer.h"

#include <gumbo.h>

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "html/parsed_html.h"

namespace lumora::html {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::ranges::find(names, name) != names.end();
}

// Elements kept with their attributes filtered.
bool is_allowed_element(std::string_view tag) {
    return one_of(tag, {"a",      "abbr",  "address", "article", "aside",  "b",      "bdi",        "bdo",
                        "big",    "blockquote", "br",  "caption", "center", "cite",   "code",       "col",
                        "colgroup", "dd",  "del",     "details", "dfn",    "div",    "dl",         "dt",
                        "em",     "figcaption", "figure", "font", "footer", "h1",     "h2",         "h3",
                        "h4",     "h5",    "h6",      "header",  "hr",     "i",      "img",        "ins",
                        "kbd",    "li",    "main",    "mark",    "nav",    "ol",     "p",          "pre",
                        "q",      "rp",    "rt",      "ruby",    "s",      "samp",   "section",    "small",
                        "span",   "strike", "strong", "sub",     "summary", "sup",   "table",      "tbody",
                        "td",     "tfoot", "th",      "thead",   "time",   "tr",     "tt",         "u",
                        "ul",     "var",   "wbr"});
}

// Elements dropped together with everything inside them: code, embedded documents, form controls and metadata.
bool is_dropped_with_content(std::string_view tag) {
    return one_of(tag, {"script", "style",  "noscript", "template", "iframe", "frame",  "frameset", "object",
                        "embed",  "applet", "title",    "head",     "textarea", "select", "option", "button",
                        "input",  "link",   "meta",     "base",     "audio",  "video",  "source",   "track",
                        "canvas", "param",  "noembed",  "noframes", "xmp",    "plaintext", "dialog", "portal"});
}

bool is_void_element(std::string_view tag) { return one_of(tag, {"br", "hr", "img", "col", "wbr"}); }

// Attributes that carry no address and no code, allowed on every kept element.
bool is_plain_attribute(std::string_view name) {
    return one_of(name, {"title", "lang", "dir", "align", "valign", "width", "height", "colspan", "rowspan",
                         "bgcolor", "color", "face", "size", "border", "cellpadding", "cellspacing", "start",
                         "type", "span", "headers", "scope", "datetime", "alt", "nowrap", "reversed", "open"});
}

// The value with the characters a browser skips inside a URL scheme (tab, line feed, carriage return) removed and
// leading spaces and control characters trimmed, as browsers read it.
std::string url_as_read(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (out.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
        out.push_back(c);
    }
    return out;
}

bool starts_with_lowered(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && lowered(text.substr(0, prefix.size())) == prefix;
}

bool is_base64_text(std::string_view text) {
    if (text.empty()) return false;
    std::size_t padding = 0;
    for (char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/';
        if (c == '=') {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return false;
        }
    }
    return padding <= 2;
}

// A `data:` image URL with an image content type and a base64 body, nothing else.
bool is_image_data_url(std::string_view url) {
    if (!starts_with_lowered(url, "data:")) return false;
    const std::string_view rest = url.substr(5);
    const std::size_t marker = rest.find(";base64,");
    if (marker == std::string_view::npos) return false;
    return is_image_content_type(rest.substr(0, marker)) && is_base64_text(rest.substr(marker + 8));
}

std::optional<std::string> safe_link(std::string_view value) {
    std::string url = url_as_read(value);
    if (starts_with_lowered(url, "https:") || starts_with_lowered(url, "http:") || starts_with_lowered(url, "mailto:")) {
        return url;
    }
    return std::nullopt;
}

std::optional<std::string> safe_image_source(std::string_view value) {
    std::string url = url_as_read(value);
    // "cid:" names a part of the same message (mail, events): it loads nothing by itself.
    if (starts_with_lowered(url, "https:") || starts_with_lowered(url, "cid:") || is_image_data_url(url)) return url;
    return std::nullopt;
}

// The declarations of an inline style that can neither load anything nor run anything; empty when none is left.
std::string safe_style(std::string_view style) {
    std::string out;
    std::size_t start = 0;
    while (start <= style.size()) {
        std::size_t end = style.find(';', start);
        if (end == std::string_view::npos) end = style.size();
        const std::string_view declaration = style.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos) continue;
        std::string property = lowered(declaration.substr(0, colon));
        std::erase_if(property, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        if (property.empty() || !std::ranges::all_of(property, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; })) {
            continue;
        }
        const std::string value = lowered(declaration.substr(colon + 1));
        // Backslashes (CSS escapes) and angle brackets could hide a forbidden word; such declarations are dropped.
        const bool unsafe = value.find_first_of("\\<>") != std::string::npos || value.find("url(") != std::string::npos ||
                            value.find("expression") != std::string::npos || value.find("@import") != std::string::npos ||
                            value.find("javascript:") != std::string::npos || property == "behavior" ||
                            property == "-moz-binding" || value.find("image-set") != std::string::npos ||
                            value.find("image(") != std::string::npos;
        if (unsafe) continue;
        if (!out.empty()) out.append("; ");
        out.append(property).append(":").append(declaration.substr(colon + 1));
    }
    return out;
}

void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"':
                if (in_attribute) {
                    out.append("&quot;");
                } else {
                    out.push_back(c);
                }
                break;
            case '\0': break;
            default: out.push_back(c);
        }
    }
}

std::string_view element_name(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    return {};
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    append_escaped(out, value, true);
    out.push_back('"');
}

void append_attributes(std::string& out, std::string_view tag, const GumboElement& element) {
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        const std::string name = lowered(attribute->name);
        const std::string_view value = attribute->value;
        if (name == "href" && tag == "a") {
            if (auto link = safe_link(value)) append_attribute(out, name, *link);
        } else if (name == "src" && tag == "img") {
            if (auto source = safe_image_source(value)) append_attribute(out, name, *source);
        } else if (name == "style") {
            const std::string style = safe_style(value);
            if (!style.empty()) append_attribute(out, name, style);
        } else if (is_plain_attribute(name)) {
            append_attribute(out, name, value);
        }
    }
}

void append_node(std::string& out, const GumboNode& node);

void append_children(std::string& out, const GumboVector& children) {
    for (unsigned i = 0; i < children.length; ++i) append_node(out, *static_cast<const GumboNode*>(children.data[i]));
}

void append_element(std::string& out, const GumboElement& element) {
    // SVG and MathML carry their own scripting and linking rules: none of it is kept.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return;
    const std::string_view tag = element_name(element);
    if (is_dropped_with_content(tag)) return;
    if (!is_allowed_element(tag)) {
        // Unknown and structural wrappers (html, body, form, custom tags): their content stays.
        append_children(out, element.children);
        return;
    }
    out.push_back('<');
    out.append(tag);
    append_attributes(out, tag, element);
    out.push_back('>');
    if (is_void_element(tag)) return;
    append_children(out, element.children);
    out.append("</").append(tag).append(">");
}

void append_node(std::string& out, const GumboNode& node) {
    switch (node.type) {
        case GUMBO_NODE_ELEMENT: append_element(out, node.v.element); break;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE: append_escaped(out, node.v.text.text, false); break;
        case GUMBO_NODE_DOCUMENT: append_children(out, node.v.document.children); break;
        default: break;  // comments and templates
    }
}

const GumboNode* find_body(const GumboNode& root) {
    if (root.type != GUMBO_NODE_ELEMENT) return nullptr;
    const GumboVector& children = root.v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) return child;
    }
    return nullptr;
}

}  // namespace

std::string sanitize_html(std::string_view html) {
    const ParsedHtml parsed = parse_html(html);
    const GumboOutput* output = parsed.output();
    if (output == nullptr || output->root == nullptr) return {};
    std::string out;
    out.reserve(html.size());
    if (const GumboNode* body = find_body(*output->root)) {
        append_children(out, body->v.element.children);
    } else {
        append_node(out, *output->root);
    }
    return out;
}

bool is_image_content_type(std::string_view content_type) {
    constexpr std::string_view prefix = "image/";
    if (!content_type.starts_with(prefix) || content_type.size() == prefix.size()) return false;
    return std::ranges::all_of(content_type.substr(prefix.size()), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
    });
}

}  // namespace lumora::html
