/*
 * Queries a gumbo tree and turns parts of it back into text or markup, without changing the tree.
 * The element searches share one pre-order walk, which hands elements to a callback until that
 * returns false; the text collector keeps a similar stack of its own because it needs text nodes,
 * which the walk skips. Writing markup is recursive instead, since a closing tag has to follow the
 * children. Pointers handed back belong to the caller's tree and are valid only as long as it is.
 */
#include "web/html_query.h"

#include <vector>

namespace lumora::web::html_query {
namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Works in a single pass over the input, so the ampersands it writes are not escaped again. Quotes
// matter only inside the double-quoted values write_node produces: "x" & y becomes "x" &amp; y as
// text, but &quot;x&quot; &amp; y as an attribute value.
void escape(std::string& out, std::string_view text, bool attribute_value) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute_value) out += "&quot;";
                else out += c;
                break;
            default: out += c;
        }
    }
}

bool is_void(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED:
        case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
        case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
            return true;
        default:
            return false;
    }
}

// Template nodes keep their data in v.element just as ordinary elements do, so both may be read
// through that union member. Any other node type must not be.
bool is_element(const GumboNode& node) { return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE; }

// Iterative walk (the parser already bounds the depth, the explicit stack keeps frames small).
void walk(const GumboNode& root, const std::function<bool(const GumboNode&)>& visit, bool include_root) {
    std::vector<const GumboNode*> stack{&root};
    bool first = true;
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_DOCUMENT) {
            const GumboVector& children = node->v.document.children;
            // Children are pushed last to first so that the first one is popped next, which gives
            // document order.
            for (unsigned i = children.length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
            first = false;
            continue;
        }
        if (!is_element(*node)) continue;
        // A false from the visitor ends the whole walk, not just this subtree. With include_root
        // false the root is not offered to the visitor, but its children are still pushed below.
        if ((include_root || !first) && !visit(*node)) return;
        first = false;
        const GumboVector& children = node->v.element.children;
        for (unsigned i = children.length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
}

void write_node(std::string& out, const GumboNode& node) {
    switch (node.type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            // The parser has already decoded character references, so the text must be escaped
            // again or a literal < would come back as a tag.
            escape(out, node.v.text.text, false);
            return;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& e = node.v.element;
            const std::string name = tag_name(node);
            out += '<';
            out += name;
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                out += ' ';
                out += a->name;
                out += "=\"";
                escape(out, a->value, true);
                out += '"';
            }
            out += '>';
            // Void elements such as br have neither children nor an end tag in HTML, so writing
            // stops after the opening tag.
            if (is_void(e.tag)) return;
            for (unsigned i = 0; i < e.children.length; ++i) write_node(out, *static_cast<const GumboNode*>(e.children.data[i]));
            out += "</";
            out += name;
            out += '>';
            return;
        }
        // Comments end up here and write nothing; so does a document node, so pass an element to
        // get markup.
        default:
            return;
    }
}

}  // namespace

std::string tag_name(const GumboNode& node) {
    const GumboElement& e = node.v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    // Gumbo has no name of its own for an unknown tag, so the name is cut out of the source
    // markup: <Nav-Bar id="x"> is narrowed to Nav-Bar and then lowered to nav-bar. The piece is a
    // copy, so the tree keeps its original, but its data points into the parsed source text, which
    // must still be alive.
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    std::string name(piece.data ? piece.data : "", piece.data ? piece.length : 0);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

// Compares whole class tokens, with case. For "card card-wide" and the name card-wide, the first
// token spans 0 to 4 and fails, the second spans 5 to 14 and matches. An empty name matches
// nothing, because empty tokens are skipped.
bool has_class(const GumboElement& element, std::string_view name) {
    const char* value = attribute(element, "class");
    if (value == nullptr) return false;
    std::string_view classes(value);
    std::size_t i = 0;
    while (i < classes.size()) {
        while (i < classes.size() && is_white(classes[i])) ++i;
        std::size_t end = i;
        while (end < classes.size() && !is_white(classes[end])) ++end;
        if (end > i && classes.substr(i, end - i) == name) return true;
        i = end;
    }
    return false;
}

// An attribute present without a value gives an empty string, not nullptr, so callers can tell it
// from a missing one. The name is compared with case.
const char* attribute(const GumboElement& element, std::string_view name) {
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        if (name == a->name) return a->value;
    }
    return nullptr;
}

void each_element(const GumboNode& root, const std::function<bool(const GumboNode&)>& visit) { walk(root, visit, true); }

const GumboNode* first_descendant(const GumboNode& root, const ElementTest& test) {
    const GumboNode* found = nullptr;
    walk(root, [&](const GumboNode& node) {
        if (!test(node.v.element)) return true;
        found = &node;
        return false;
    }, false);
    return found;
}

// Pieces are joined with no separator, so two paragraphs holding a and b give ab. The node may
// itself be a text node.
std::string text_content(const GumboNode& node) {
    std::string out;
    std::vector<const GumboNode*> stack{&node};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
            out += n->v.text.text;
        } else if (is_element(*n)) {
            const GumboVector& children = n->v.element.children;
            for (unsigned i = children.length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
        }
    }
    return out;
}

std::string outer_html(const GumboNode& node) {
    std::string out;
    write_node(out, node);
    return out;
}

}  // namespace lumora::web::html_query
