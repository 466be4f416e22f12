// An HTML text parsed by gumbo the way every converter of this folder reads it: invalid UTF-8 repaired to U+FFFD
// first, and start tags nested deeper than a few hundred levels left out before parsing (gumbo's tree building
// is quadratic in the depth; their text stays), so parsing takes time linear in the input and every walk of the
// tree may recurse per level without exhausting the stack.
//
// Thread-safety: a parsed document is owned by one thread; parsing itself is reentrant.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct GumboInternalOutput;

namespace lumora::html {

// Elements below this depth are flattened into their ancestor at this depth.
inline constexpr std::size_t max_parse_depth = 256;

class ParsedHtml {
public:
    ParsedHtml(ParsedHtml&&) noexcept;
    ParsedHtml& operator=(ParsedHtml&&) noexcept;
    ~ParsedHtml();

    // The tree; null only when gumbo failed to allocate.
    const GumboInternalOutput* output() const { return output_; }
    // The text the tree was built from (its node offsets point into it).
    std::string_view source() const { return source_; }

    friend ParsedHtml parse_html(std::string_view html);

private:
    ParsedHtml() = default;
    std::string source_;
    GumboInternalOutput* output_ = nullptr;
};

ParsedHtml parse_html(std::string_view html);

}  // namespace lumora::html
