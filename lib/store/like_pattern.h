// LIKE patterns built from outside text: the text's own "%", "_" and "\" are escaped, so they match themselves.
// Use with `LIKE ? ESCAPE '\'`.
// Thread-safety: pure function.
#pragma once

#include <string>
#include <string_view>

namespace lumora::store {

// The pattern of every value that contains `text` literally: "%", the escaped text, "%".
std::string contains_pattern(std::string_view text);

}  // namespace lumora::store
