// The few queries the web tools make of a parsed HTML tree (gumbo, parsed by lib/html): elements by tag, class or
// attribute value in document order, the text under a node, and writing an element back out as markup.
//
// Thread-safety: pure functions over a tree owned by the caller.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <gumbo.h>

namespace lumora::web::html_query {

using ElementTest = std::function<bool(const GumboElement&)>;

// Tag name in lower case ("nav-bar" for an unknown element).
std::string tag_name(const GumboNode& element);
bool has_class(const GumboElement& element, std::string_view name);
// The attribute's value, or nullptr.
const char* attribute(const GumboElement& element, std::string_view name);

// Every element under `root` (itself included) passing `test`, in document order, until `visit` returns false.
void each_element(const GumboNode& root, const std::function<bool(const GumboNode&)>& visit);
// The first element under `root` (itself excluded) passing `test`, in document order; nullptr when none.
const GumboNode* first_descendant(const GumboNode& root, const ElementTest& test);

// The concatenated text of every text node below `node`.
std::string text_content(const GumboNode& node);

// `node` and its descendants written as HTML (text escaped, attribute values quoted; comments left out).
std::string outer_html(const GumboNode& node);

}  // namespace lumora::web::html_query
