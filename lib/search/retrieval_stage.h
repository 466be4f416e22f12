// RetrievalStage: the first search stage: a keyword search (FTS5 bm25 over the chunk texts, joined to the chunk
// rows by row id, completed by a text scan for CJK words) and a semantic search (the query's embedding against
// the chunk vectors, similarity floor 0.3) run side by side, each asked for twice the requested hits; each
// failure is logged and leaves that half empty.
// Every candidate then gets a display label from its item's own table (`resolve_source_names`).
// Thread-safety: the stage is immutable; `execute` uses only its context (and pool connections one at a time).
#pragma once

#include <memory>

#include "embeddings/embedding_generator.h"
#include "search/search_types.h"
#include "store/db_pool.h"
#include "store/unified_store.h"

namespace lumora::search {

class RetrievalStage final : public SearchStage {
public:
    RetrievalStage(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const store::UnifiedStore> unified_store,
                   std::shared_ptr<embeddings::EmbeddingGenerator> generator)
        : pool_(std::move(pool)), unified_store_(std::move(unified_store)), generator_(std::move(generator)) {}
    std::string_view name() const override { return "Retrieval"; }
    core::Result<void> execute(SearchContext& context) override;

private:
    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<const store::UnifiedStore> unified_store_;
    std::shared_ptr<embeddings::EmbeddingGenerator> generator_;
};

// The keyword half on its own: at most `limit` chunks, best first (score = −bm25). When the index leaves room,
// chunks holding the query's CJK words inside longer runs (see cjk_words.h) follow, with score 0.
core::Result<std::vector<RankedChunk>> keyword_search(store::DbPool& pool, std::string_view query,
                                                      const std::optional<std::vector<store::SourceType>>& types,
                                                      std::size_t limit);

// Rewrites `source_name` of every chunk from the items' tables; never fails (a failed look-up leaves fallbacks).
void resolve_source_names(store::DbPool& pool, std::vector<RankedChunk>& chunks);

}  // namespace lumora::search
