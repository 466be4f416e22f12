// A depth-first walk over a parsed XML tree with enter and leave calls, without recursion (so a deeply nested
// part cannot exhaust the stack), skipping the fallback branch of alternate content (mc:Fallback), which repeats
// what the preferred branch already holds.
//
// Thread-safety: pure function over the tree.
#pragma once

#include <cstring>
#include <vector>

#include <pugixml.hpp>

namespace lumora::extract {

template <class Enter, class Leave, class Text>
void walk_xml(pugi::xml_node root, Enter&& enter, Leave&& leave, Text&& text) {
    struct Step {
        pugi::xml_node node;
        bool leaving;
    };
    std::vector<Step> stack;
    for (auto child = root.last_child(); child; child = child.previous_sibling()) stack.push_back({child, false});
    while (!stack.empty()) {
        auto [node, leaving] = stack.back();
        stack.pop_back();
        if (leaving) {
            leave(node);
            continue;
        }
        switch (node.type()) {
            case pugi::node_element:
                if (std::strcmp(node.name(), "mc:Fallback") == 0) break;
                enter(node);
                stack.push_back({node, true});
                for (auto child = node.last_child(); child; child = child.previous_sibling())
                    stack.push_back({child, false});
                break;
            case pugi::node_pcdata:
            case pugi::node_cdata:
                text(node);
                break;
            default:
                break;
        }
    }
}

// Loads a part; false when it is not well-formed XML.
inline bool load_part(pugi::xml_document& document, const std::string& text) {
    return static_cast<bool>(document.load_buffer(text.data(), text.size(),
                                                  pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8));
}

}  // namespace lumora::extract
