#include "html/html_to_text.h"

#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "html/parsed_html.h"
#include "html/text_lines.h"

namespace lumora::html {

namespace {

bool skipped(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
        return true;
    default:
        return false;
    }
}

bool is_block(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
        return true;
    default:
        return false;
    }
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Collects the rendered text: inline text with collapsed spaces, and line ends that blocks ask for.
class Writer {
public:
    explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

    void text(std::string_view text, bool preformatted) {
        if (preformatted) {
            for (char c : text) {
                if (c == '\r') {
                    continue;
                }
                if (c == '\n') {
                    hard_break();
                } else {
                    put(c);
                }
            }
            return;
        }
        for (char c : text) {
            if (is_html_space(c)) {
                space_ = !line_start_ && !marker_;  // a marker ends with its own space
            } else {
                put(c);
            }
        }
    }

    // A marker written as it is (list markers, cell separators), after a pending line end. Blocks that open
    // right after it do not move their text off the marker's line.
    void literal(std::string_view text) {
        for (char c : text) {
            put(c, true);
        }
        marker_ = true;
    }

    // Ends the line of a list item, even one that holds only its marker.
    void end_item() {
        marker_ = false;
        block_break();
    }

    // Keeps the next cell on its row's line although the previous cell ended with a block.
    void join_line() { newline_ = false; }

    // Ends the current line unless it is empty or holds only a marker.
    void block_break() {
        if (!line_start_ && !marker_) {
            newline_ = true;
        }
        space_ = false;
    }

    void hard_break() {
        flush_newline();
        out_ += '\n';
        line_start_ = true;
        space_ = false;
        marker_ = false;
    }

    bool at_line_start() const { return line_start_ && !newline_; }
    std::string& output() { return out_; }

private:
    void flush_newline() {
        if (newline_) {
            out_ += '\n';
            newline_ = false;
            line_start_ = true;
        }
    }
    void put(char c, bool keep_space_state = false) {
        flush_newline();
        if (space_ && !line_start_ && !keep_space_state) {
            out_ += ' ';
        }
        space_ = false;
        out_ += c;
        line_start_ = false;
        marker_ = false;
    }

    std::string out_;
    bool line_start_ = true;
    bool newline_ = false;
    bool space_ = false;
    bool marker_ = false;  // the line holds a marker and no text after it yet
};

struct ListState {
    bool ordered = false;
    int next = 1;
};

}  // namespace

std::string html_to_text(std::string_view html) {
    if (core::trim(html).empty()) {
        return {};
    }
    auto parsed = parse_html(html);
    const GumboOutput* output = parsed.output();
    if (!output) {
        return {};
    }

    Writer writer(html.size() / 2);
    std::vector<ListState> lists;
    std::vector<int> row_cells;
    int preformatted = 0;

    // Depth-first walk with an explicit stack (deep nesting must not exhaust the call stack); an entry with
    // `leaving` set closes its element.
    struct Step {
        const GumboNode* node;
        bool leaving;
    };
    std::vector<Step> stack{{output->root, false}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const GumboNode* node = step.node;
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            writer.text(node->v.text.text, preformatted > 0);
            continue;
        case GUMBO_NODE_COMMENT:
            continue;
        case GUMBO_NODE_DOCUMENT:
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            break;
        }
        const GumboTag tag = node->type == GUMBO_NODE_DOCUMENT ? GUMBO_TAG_UNKNOWN : node->v.element.tag;
        const GumboVector& children =
            node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        if (step.leaving) {
            switch (tag) {
            case GUMBO_TAG_UL:
            case GUMBO_TAG_OL:
                lists.pop_back();
                break;
            case GUMBO_TAG_TR:
                row_cells.pop_back();
                break;
            case GUMBO_TAG_PRE:
                --preformatted;
                break;
            case GUMBO_TAG_LI:
                writer.end_item();
                break;
            default:
                break;
            }
            if (is_block(tag)) {
                writer.block_break();
            }
            continue;
        }
        if (node->type == GUMBO_NODE_TEMPLATE || (node->type == GUMBO_NODE_ELEMENT && skipped(tag))) {
            continue;
        }
        if (is_block(tag)) {
            writer.block_break();
        }
        switch (tag) {
        case GUMBO_TAG_BR:
            writer.hard_break();
            break;
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
            lists.push_back({tag == GUMBO_TAG_OL, 1});
            break;
        case GUMBO_TAG_LI:
            writer.end_item();  // an item opened right after another item's marker starts its own line
            if (!lists.empty() && lists.back().ordered) {
                writer.literal(std::to_string(lists.back().next++) + ". ");
            } else {
                writer.literal("* ");
            }
            break;
        case GUMBO_TAG_TR:
            row_cells.push_back(0);
            break;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            if (!row_cells.empty() && row_cells.back()++ > 0) {
                writer.join_line();
                writer.literal(" | ");
            }
            break;
        case GUMBO_TAG_PRE:
            ++preformatted;
            break;
        case GUMBO_TAG_IMG:
            if (const GumboAttribute* alt = gumbo_get_attribute(&node->v.element.attributes, "alt")) {
                writer.text(" ", false);
                writer.text(alt->value, false);
                writer.text(" ", false);
            }
            break;
        default:
            break;
        }
        stack.push_back({node, true});
        for (unsigned i = children.length; i > 0; --i) {
            stack.push_back({static_cast<const GumboNode*>(children.data[i - 1]), false});
        }
    }
    std::string text = non_blank_lines(writer.output());
    return core::is_valid_utf8(text) ? text : core::repair_utf8(text);
}

}  // namespace lumora::html
