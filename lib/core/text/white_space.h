// The Unicode White_Space property and the trimming and splitting built on it (the same set of 25 code points
// everywhere in the system: ASCII blanks and line breaks, NEL, no-break space, the typographic spaces, the line
// and paragraph separators and the ideographic space).
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <string_view>
#include <vector>

namespace core {

bool is_white_space(char32_t code_point);

// `text` without White_Space characters at either end. Invalid UTF-8 is never white space.
std::string_view trim(std::string_view text);

// The non-empty runs of `text` between White_Space characters, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace core
