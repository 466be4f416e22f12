// The cut of long bodies in the embedding texts the stores build.
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora::store {

// Characters (Unicode scalar values) of a body kept in an embedding text.
inline constexpr std::size_t embedding_body_chars = 3000;

// The first 3000 characters of `text` followed by "..." when it is longer, else `text` unchanged.
std::string cut_body(std::string_view text);


}  // namespace lumora::store
