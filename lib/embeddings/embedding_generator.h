// EmbeddingGenerator: the text-embedding model as indexing and search see it. `FastEmbedGenerator` sits on the
// local model pool: documents get the prefix "passage: ", queries "query: ". Failures come back as
// store::EmbeddingError values (Model with the pool's outermost message; Cancelled; InvalidDimension).
//
// `embed_batch` is the road to the index: it sends `batch_size` chunks at a time and checks every vector before it
// is handed on (the configured length and finite values), so a malformed vector can never be stored. A pool
// failure that happens while the caller's token is cancelled is reported as Cancelled, not as a model fault.
//
// Thread-safety: immutable; calls may run concurrently (the pool serialises per instance).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "embeddings/embeddings_manager.h"
#include "embeddings/smart_chunker.h"

namespace lumora::embeddings {

struct EmbeddingConfig {
    std::uint64_t batch_size = 48;
    std::uint64_t max_chunks = 30;
    std::uint64_t chunk_size = 450;
    std::uint64_t chunk_overlap = 50;
    std::uint64_t dimension = 384;
    std::uint64_t timeout_ms = 30000;
    std::uint32_t max_retries = 3;
};

// The largest batch a generator sends to the pool, whatever the configuration says.
inline constexpr std::uint64_t max_generator_batch = 64;

struct EmbeddedChunk {
    std::string text;
    std::optional<std::string> section_title;
    std::optional<std::int32_t> page_number;
    std::uint64_t chunk_index = 0;
    std::uint64_t start_token = 0;
    std::uint64_t end_token = 0;
    Vector embedding;
};

class EmbeddingGenerator {
public:
    virtual ~EmbeddingGenerator() = default;
    virtual core::Result<std::vector<EmbeddedChunk>> embed_batch(const std::vector<TextChunk>& chunks,
                                                                 const core::CancellationToken& token) = 0;
    // One document text ("passage: "), unchecked.
    virtual core::Result<Vector> embed(std::string_view text) = 0;
    // One search query ("query: "), unchecked.
    virtual core::Result<Vector> embed_cancellable(std::string_view query) = 0;
    virtual std::uint64_t dimension() const = 0;
    // Whether the model behind the generator can answer now (see EmbeddingsManager::model_ready).
    virtual bool model_ready() { return true; }
};

class FastEmbedGenerator final : public EmbeddingGenerator {
public:
    FastEmbedGenerator(std::shared_ptr<EmbeddingsManager> manager, EmbeddingConfig config);

    core::Result<std::vector<EmbeddedChunk>> embed_batch(const std::vector<TextChunk>& chunks,
                                                         const core::CancellationToken& token) override;
    core::Result<Vector> embed(std::string_view text) override;
    core::Result<Vector> embed_cancellable(std::string_view query) override;
    std::uint64_t dimension() const override { return config_.dimension; }
    bool model_ready() override { return manager_ && manager_->model_ready(); }

private:
    core::Result<std::vector<Vector>> embed_passages(std::vector<std::string> texts,
                                                     const core::CancellationToken& token);

    std::shared_ptr<EmbeddingsManager> manager_;
    EmbeddingConfig config_;
};

// True when `vector` has `dimension` values, all finite.
bool is_storable_vector(const Vector& vector, std::uint64_t dimension);

}  // namespace lumora::embeddings
