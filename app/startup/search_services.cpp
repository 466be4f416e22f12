/*
 * Builds search in stages, each needing more than the one before, and returns whatever was
 * reached. Without a database pool or an embeddings manager both services stay null; without a
 * tokenizer only the processor does. The factory and the processor draw on the same blocking pool,
 * so model instances and indexing share its threads.
 */
#include "startup/search_services.h"

#include <fmt/format.h>

#include "embeddings/chunk_tokenizer.h"
#include "embeddings/model_pool.h"
#include "log/logger.h"
#include "store/indexer_columns.h"
#include "store/storage_backend.h"
#include "store/unified_store.h"

namespace lumora::app {

std::shared_ptr<core::BlockingPool> embedding_blocking_pool() {
    // Built on the first call, which the language makes safe from several threads; later calls
    // return the same pool.
    static auto pool = std::make_shared<core::BlockingPool>();
    return pool;
}

embeddings::EmbeddingsManager::New model_pool_factory(const core::Result<std::filesystem::path>& data_dir) {
    // Captures the result by value, since the factory may run after the caller's argument is gone.
    // A failed folder lookup is handed on to `create` here.
    return [data_dir](std::uint32_t instances) -> core::Result<std::unique_ptr<embeddings::EmbeddingsManager>> {
        auto pool = TRY(embeddings::ModelPool::create(data_dir, instances, embedding_blocking_pool()));
        return std::unique_ptr<embeddings::EmbeddingsManager>(std::move(pool));
    };
}

SearchServices start_search_services(std::shared_ptr<store::DbPool> pool,
                                     std::shared_ptr<embeddings::EmbeddingsManager> manager,
                                     std::shared_ptr<LlmClientSlot> client_slot, const SearchServicesOptions& options) {
    SearchServices services;
    // The index columns the embedding figures and the processor's callers read.
    if (pool) {
        // A failure here is only logged: the services are still built over the same pool.
        if (auto columns = store::ensure_pipeline_schema(*pool); !columns) {
            log::warn("hybrid_search", fmt::format("Index columns not ready: {}", columns.error().message()));
        }
    }
    if (!manager || !pool) {
        log::info("hybrid_search", "No embedding model pool: searches use the keyword index only");
        return services;
    }
    // Queries get a default configuration, so the indexing time limit set below does not reach
    // them.
    auto generator = std::make_shared<embeddings::FastEmbedGenerator>(manager, embeddings::EmbeddingConfig{});
    std::shared_ptr<const search::LlmReranker> reranker;
    if (options.rerank && client_slot) {
        // The slot itself: every search re-ranks with whichever client is active at that moment.
        reranker = std::make_shared<search::LlmReranker>([client_slot] { return client_slot->get(); });
    }
    services.search = std::make_shared<search::HybridSearch>(pool, std::make_shared<store::UnifiedStore>(pool),
                                                             generator, std::move(reranker));
    auto tokenizer = embeddings::Cl100kTokenizer::installed();
    // Search is already in place, so this return costs only the processor.
    if (!tokenizer) {
        log::error("embedding_processor",
                   fmt::format("Chunker initialization failed: {}", tokenizer.error().chain()));
        return services;
    }
    embeddings::EmbeddingConfig config;
    // Already in milliseconds: a setting of 30 seconds arrives from `setup_app` as 30000.
    config.timeout_ms = options.embedding_timeout_ms;
    services.processor = std::make_shared<embeddings::EmbeddingProcessor>(
        std::make_shared<store::StorageRegistry>(), pool,
        std::make_shared<const embeddings::SmartChunker>(std::move(*tokenizer)),
        std::make_shared<embeddings::FastEmbedGenerator>(manager, config), embedding_blocking_pool(), config);
    log::info("hybrid_search", "Search service and embedding processor ready");
    return services;
}

}  // namespace lumora::app
