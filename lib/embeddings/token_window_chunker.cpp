#include "embeddings/token_window_chunker.h"

#include <algorithm>

namespace lumora::embeddings {

std::vector<TokenWindowChunk> chunk_by_token_windows(const ChunkTokenizer& tokenizer, std::string_view text) {
    std::vector<TokenWindowChunk> windows;
    const auto tokens = tokenizer.encode_with_special(text);
    const std::size_t n = tokens.size();
    for (std::size_t start = 0; start < n;) {
        const std::size_t end = std::min(start + token_window_size, n);
        if (auto decoded = tokenizer.decode(std::span(tokens).subspan(start, end - start))) {
            windows.push_back(TokenWindowChunk{std::move(*decoded), start, end});
        }
        if (start + token_window_size >= n) break;
        start = end - token_window_overlap;
    }
    return windows;
}

}  // namespace lumora::embeddings
