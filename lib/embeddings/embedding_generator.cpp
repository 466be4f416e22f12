#include "embeddings/embedding_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "embeddings/lazy_model_pool.h"
#include "log/logger.h"
#include "store/embedding_error.h"

namespace lumora::embeddings {

namespace {

// A model that is not installed yet puts the item off, like a cancelled run: it stays pending and is embedded
// once the model arrives, instead of being marked as an item that cannot be embedded.
core::Error manager_error(const core::Error& error) {
    if (is_model_not_installed(error)) return core::Error(store::EmbeddingError::Cancelled, std::string(model_not_installed_text));
    return store::embedding_model_error(error.message());
}

}  // namespace

bool is_storable_vector(const Vector& vector, std::uint64_t dimension) {
    return vector.size() == dimension && std::all_of(vector.begin(), vector.end(), [](float v) { return std::isfinite(v); });
}

FastEmbedGenerator::FastEmbedGenerator(std::shared_ptr<EmbeddingsManager> manager, EmbeddingConfig config)
    : manager_(std::move(manager)), config_(config) {
    config_.batch_size = std::clamp<std::uint64_t>(config_.batch_size, 1, max_generator_batch);
}

core::Result<std::vector<Vector>> FastEmbedGenerator::embed_passages(std::vector<std::string> texts,
                                                                     const core::CancellationToken& token) {
    for (auto& text : texts) text.insert(0, "passage: ");
    log::debug("embedding_generator", fmt::format("Generating embeddings for {} texts", texts.size()));
    auto vectors = manager_->embed_texts(std::move(texts), &token);
    if (!vectors) {
        if (token.is_cancelled()) return core::fail(store::embedding_cancelled());
        return core::fail(manager_error(vectors.error()));
    }
    return vectors;
}

core::Result<std::vector<EmbeddedChunk>> FastEmbedGenerator::embed_batch(const std::vector<TextChunk>& chunks,
                                                                         const core::CancellationToken& token) {
    std::vector<EmbeddedChunk> out;
    for (std::size_t from = 0; from < chunks.size(); from += config_.batch_size) {
        if (token.is_cancelled()) return core::fail(store::embedding_cancelled());
        const std::size_t count = std::min<std::size_t>(config_.batch_size, chunks.size() - from);
        std::vector<std::string> texts;
        texts.reserve(count);
        for (std::size_t i = 0; i < count; ++i) texts.push_back(chunks[from + i].text);
        auto vectors = TRY(embed_passages(std::move(texts), token));
        // A short answer would store an item without some of its chunks.
        if (vectors.size() != count) {
            return core::fail(store::embedding_model_error(
                fmt::format("the model gave {} embeddings for {} texts", vectors.size(), count)));
        }
        for (std::size_t i = 0; i < count; ++i) {
            auto& vector = vectors[i];
            if (vector.size() != config_.dimension) {
                return core::fail(store::embedding_invalid_dimension(config_.dimension, vector.size()));
            }
            if (!is_storable_vector(vector, config_.dimension)) {
                return core::fail(store::embedding_model_error("embedding has values that are not finite numbers"));
            }
            const auto& chunk = chunks[from + i];
            out.push_back(EmbeddedChunk{chunk.text, chunk.section_title, chunk.page_number, chunk.chunk_index,
                                        chunk.start_token, chunk.end_token, std::move(vector)});
        }
    }
    return out;
}

core::Result<Vector> FastEmbedGenerator::embed(std::string_view text) {
    core::CancellationToken token;
    auto vectors = TRY(embed_passages({std::string(text)}, token));
    if (vectors.empty()) return core::fail(store::embedding_model_error("No embedding generated"));
    return std::move(vectors.front());
}

// A query is a user's request: the pool's query road runs it before the indexing batches waiting for the encoder.
core::Result<Vector> FastEmbedGenerator::embed_cancellable(std::string_view query) {
    auto vector = manager_->embed_query(query);
    if (!vector) return core::fail(manager_error(vector.error()));
    return std::move(*vector);
}

}  // namespace lumora::embeddings
