// A ChunkTokenizer whose tokens are the text's bytes: counts are byte lengths, so chunk boundaries in tests can be
// worked out by hand, and a cut inside a multi-byte character does not decode.
#pragma once

#include "core/text/utf8.h"
#include "embeddings/chunk_tokenizer.h"

namespace embeddings_test {

class ByteTokenizer final : public lumora::embeddings::ChunkTokenizer {
public:
    std::vector<lumora::embeddings::TokenId> encode_ordinary(std::string_view text) const override {
        return {text.begin(), text.end()};
    }
    std::vector<lumora::embeddings::TokenId> encode_with_special(std::string_view text) const override {
        return encode_ordinary(text);
    }
    std::optional<std::string> decode(std::span<const lumora::embeddings::TokenId> tokens) const override {
        std::string text(tokens.begin(), tokens.end());
        if (!core::is_valid_utf8(text)) return std::nullopt;
        return text;
    }
};

}  // namespace embeddings_test
