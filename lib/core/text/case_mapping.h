// Full Unicode case mapping, independent of the user's language: "ß" upper-cases to "SS", "İ" lower-cases to
// "i̇" (i followed by U+0307), and a capital sigma at the end of a word lower-cases to "ς".
//
// Invalid UTF-8 in the input is repaired (U+FFFD) first, so the result is always valid UTF-8.
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace core {

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Lower-cases A to Z only, every other byte kept: for protocol names, header names, extensions and hex digits,
// where the user's language must play no part.
std::string ascii_lower(std::string_view text);

}  // namespace core
