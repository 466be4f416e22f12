// HybridSearch: the search service over the unified chunk tables. Every search builds its own stages (Retrieval;
// RRF with 50 and 60; Reranker) and context, runs them in turn, records each finished stage (SearchStageInfo) and
// returns the hits with the run summary. The stages absorb their own failures, so a search on an empty index, or
// with every back end failing, returns an empty list. The query text is written to the log at DEBUG only.
//
// Thread-safety: immutable after construction; any number of searches may run at once.
#pragma once

#include <functional>
#include <memory>

#include "embeddings/embedding_generator.h"
#include "search/llm_reranker.h"
#include "search/search_types.h"
#include "store/db_pool.h"
#include "store/unified_store.h"

namespace lumora::search {

struct SearchOutcome {
    std::vector<RankedChunk> results;
    SearchPipelineMetadata metadata;
};

class HybridSearch {
public:
    // `reranker` absent: no re-ranking (the setting is off or no client source exists).
    HybridSearch(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const store::UnifiedStore> unified_store,
                 std::shared_ptr<embeddings::EmbeddingGenerator> generator,
                 std::shared_ptr<const LlmReranker> reranker)
        : pool_(std::move(pool)),
          unified_store_(std::move(unified_store)),
          generator_(std::move(generator)),
          reranker_(std::move(reranker)) {}

    core::Result<SearchOutcome> search(std::string_view query,
                                       const std::optional<std::vector<store::SourceType>>& source_types,
                                       std::uint64_t limit) const;

    using StageObserver = std::function<void(const SearchStageInfo&)>;
    // `search` with an observer called once per finished stage, before its record joins the summary.
    core::Result<SearchOutcome> hybrid_search(std::string_view query,
                                              const std::optional<std::vector<store::SourceType>>& source_types,
                                              std::uint64_t limit, const StageObserver* on_stage_complete) const;

    const std::shared_ptr<store::DbPool>& pool() const { return pool_; }
    const std::shared_ptr<embeddings::EmbeddingGenerator>& generator() const { return generator_; }

private:
    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<const store::UnifiedStore> unified_store_;
    std::shared_ptr<embeddings::EmbeddingGenerator> generator_;
    std::shared_ptr<const LlmReranker> reranker_;
};

// The largest number of hits one search returns, whatever a caller asks for.
inline constexpr std::uint64_t max_search_limit = 200;

}  // namespace lumora::search
