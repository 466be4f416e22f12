// Stand-ins for the embedding model in tests that exercise the pipeline around it: a tokenizer whose tokens are the
// text's bytes (so chunk sizes are byte counts) and a generator that gives every text the same unit vector. Header
// only, so the support library does not link the embeddings area; include it only where that area is linked.
#pragma once

#include <string>
#include <vector>

#include "embeddings/chunk_tokenizer.h"
#include "embeddings/embedding_generator.h"

namespace testing_support {

class ByteChunkTokenizer final : public lumora::embeddings::ChunkTokenizer {
public:
    std::vector<lumora::embeddings::TokenId> encode_ordinary(std::string_view text) const override {
        return {text.begin(), text.end()};
    }
    std::vector<lumora::embeddings::TokenId> encode_with_special(std::string_view text) const override {
        return encode_ordinary(text);
    }
    std::optional<std::string> decode(std::span<const lumora::embeddings::TokenId> tokens) const override {
        return std::string(tokens.begin(), tokens.end());
    }
};

// The 384-dimensional vector with a single 1 at `axis`.
inline lumora::embeddings::Vector unit_vector(std::size_t axis = 0) {
    lumora::embeddings::Vector v(384, 0.0F);
    v[axis] = 1.0F;
    return v;
}

class UnitVectorGenerator final : public lumora::embeddings::EmbeddingGenerator {
public:
    core::Result<std::vector<lumora::embeddings::EmbeddedChunk>> embed_batch(
        const std::vector<lumora::embeddings::TextChunk>& chunks, const core::CancellationToken&) override {
        std::vector<lumora::embeddings::EmbeddedChunk> out;
        for (const auto& c : chunks) {
            out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token,
                           unit_vector()});
        }
        return out;
    }
    core::Result<lumora::embeddings::Vector> embed(std::string_view) override { return unit_vector(); }
    core::Result<lumora::embeddings::Vector> embed_cancellable(std::string_view) override { return unit_vector(); }
    std::uint64_t dimension() const override { return 384; }
};

}  // namespace testing_support
