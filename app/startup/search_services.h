// The search and embedding services built at start-up over the embedding model pool: the blocking pool that runs
// inference and chunking, the query generator and the hybrid search service (re-ranking with the active model
// client), and the embedding processor the indexing pipeline feeds. Without a model pool there is no search
// service, and the reason is logged once; with one whose model is not loaded the service stays, and callers
// answer from the keyword index until the model can answer (search/rag_search.h: keyword_search_only).
//
// Thread-safety: built once on the start-up thread; the services are shared read-only afterwards.
#pragma once

#include <filesystem>
#include <memory>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/executor.h"
#include "embeddings/embedding_processor.h"
#include "embeddings/embeddings_manager.h"
#include "search/hybrid_search.h"
#include "state/llm_client_slot.h"
#include "store/db_pool.h"

namespace lumora::app {

struct SearchServices {
    std::shared_ptr<search::HybridSearch> search;
    std::shared_ptr<embeddings::EmbeddingProcessor> processor;
};

struct SearchServicesOptions {
    std::uint64_t embedding_timeout_ms = 0;  // the processor's job time limit (0: none)
    bool rerank = true;                      // re-rank hits with the active model client
};

// The process's blocking pool for inference and chunking (one thread per core).
std::shared_ptr<core::BlockingPool> embedding_blocking_pool();

// The factory the start-up hands to the core services: a model pool over the data folder's fastembed_cache.
embeddings::EmbeddingsManager::New model_pool_factory(const core::Result<std::filesystem::path>& data_dir);

SearchServices start_search_services(std::shared_ptr<store::DbPool> pool,
                                     std::shared_ptr<embeddings::EmbeddingsManager> manager,
                                     std::shared_ptr<LlmClientSlot> client_slot, const SearchServicesOptions& options);

}  // namespace lumora::app
