// The local text-embedding model pool, as the rest of the program sees it before the real pool exists.
//
// `EmbeddingsManager` is a pool of loaded instances of the multilingual text-embedding model. Making one
// (`EmbeddingsManager::New`, the factory the application hands to whoever needs a pool) takes the embedding cache
// folder `fastembed_cache` in the data folder, downloads the model's files into it when they are missing and loads
// `instance_count` instances; it runs synchronously on the caller's thread and either returns a ready pool or an
// error whose outermost message is one of:
//   "Failed to get app data directory", "Failed to create fastembed cache directory",
//   "Failed to initialize embedding model instance {n}" (with the load or download failure as its cause).
// Dropping the pool releases the loaded models; the downloaded files stay in the cache.
//
// Thread-safety: a factory may be called from any thread; what a pool offers beyond its lifetime comes with the
// embedding features and states its own contract.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.h"

namespace lumora::embeddings {

class EmbeddingsManager {
public:
    // Builds a pool of `instance_count` loaded model instances (see above).
    using New = std::function<core::Result<std::unique_ptr<EmbeddingsManager>>(std::uint32_t instance_count)>;

    virtual ~EmbeddingsManager() = default;

protected:
    EmbeddingsManager() = default;
    EmbeddingsManager(const EmbeddingsManager&) = delete;
    EmbeddingsManager& operator=(const EmbeddingsManager&) = delete;
};

}  // namespace lumora::embeddings
