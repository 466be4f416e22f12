// Token windows: a text cut into windows of 1500 cl100k_base tokens, each sharing 150 tokens with the one before
// ([0, 1500), [1350, 2850), …; the last ends at the text's end). Special-token texts count as their one token. A
// window whose tokens cut a multi-byte character at either end does not decode and is left out.
// Thread-safety: pure function over a shared immutable tokenizer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "embeddings/chunk_tokenizer.h"

namespace lumora::embeddings {

struct TokenWindowChunk {
    std::string text;
    std::uint64_t start_token = 0;
    std::uint64_t end_token = 0;
};

inline constexpr std::size_t token_window_size = 1500;
inline constexpr std::size_t token_window_overlap = 150;

std::vector<TokenWindowChunk> chunk_by_token_windows(const ChunkTokenizer& tokenizer, std::string_view text);

}  // namespace lumora::embeddings
