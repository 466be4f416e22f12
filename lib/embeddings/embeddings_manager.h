// The local text-embedding model pool, as the rest of the program sees it.
//
// `EmbeddingsManager` is a pool of loaded instances of the multilingual text-embedding model. Making one
// (`EmbeddingsManager::New`, the factory the application hands to whoever needs a pool) takes the embedding cache
// folder `fastembed_cache` in the data folder and loads `instance_count` instances from it; it runs synchronously
// on the caller's thread and either returns a ready pool or an error whose outermost message is one of:
//   "Failed to get app data directory", "Failed to create fastembed cache directory",
//   "Failed to initialize embedding model instance {n}" (with the load failure as its cause).
// Dropping the pool releases the loaded models; the files stay in the cache.
//
// Every vector that leaves a pool is L2-normalised (`l2_normalize`).
//
// Thread-safety: a factory may be called from any thread; `embed_texts` and `embed_query` may be called from any
// number of threads at once (each instance serves one call at a time; the waiting happens off the blocking pool).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"

namespace lumora::embeddings {

using Vector = std::vector<float>;

// A copy of `values` divided by its Euclidean length (the sum of squares taken in float from -0.0); unchanged when
// that sum is not above zero (empty, all zeros, not a number).
Vector l2_normalize(std::span<const float> values);

class EmbeddingsManager {
public:
    // Builds a pool of `instance_count` loaded model instances (see above).
    using New = std::function<core::Result<std::unique_ptr<EmbeddingsManager>>(std::uint32_t instance_count)>;

    virtual ~EmbeddingsManager() = default;

    // One normalised vector per text, in order, on the next instance in rotation. With a token, a cancellation
    // returns "Embedding cancelled" at once (the running batch finishes on its own and is dropped). Errors:
    // "Failed to generate embeddings" (wrapping the runner's error), a lost job's text.
    virtual core::Result<std::vector<Vector>> embed_texts(std::vector<std::string> texts,
                                                          const core::CancellationToken* token) = 0;

    // The normalised vector of "query: " + `query`, always on the first instance. Errors: "Failed to generate query
    // embedding" (wrapping the runner's error), "No embedding generated for query", a lost job's text.
    virtual core::Result<Vector> embed_query(std::string_view query) = 0;

    // Whether a loaded model can answer now. A pool that loads on first use loads it here when its files are in
    // place; false while the model is not installed or its load failed.
    virtual bool model_ready() { return true; }

protected:
    EmbeddingsManager() = default;
    EmbeddingsManager(const EmbeddingsManager&) = delete;
    EmbeddingsManager& operator=(const EmbeddingsManager&) = delete;
};

}  // namespace lumora::embeddings
