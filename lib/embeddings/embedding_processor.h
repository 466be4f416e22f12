// EmbeddingProcessor: embeds one content item end to end: chunks its text (smart chunker, on the blocking pool),
// keeps the first `max_chunks` chunks, embeds them (generator) and replaces the item's rows in the three retrieval
// tables: per chunk a `unified_embeddings` row (vector BLOB), its `unified_vec_embeddings` row (vector JSON) and
// its `unified_chunks_fts` row whose row id is the chunk id (and its CJK gram row when it holds CJK text, see
// store/cjk_grams.h). The old rows go and the new ones come in one write
// transaction, so an item never shows half of two runs.
//
// The item's row is marked embedded in that same transaction, by the back-end of its source type in the `rows`
// registry a caller gives, and only while the row still holds what the job's text was made of (`job.basis`): an
// item that another writer rewrote while it was being embedded gets no chunk and no mark, so it stays pending and
// the next round embeds its new text (the result says `superseded`; it is neither embedded nor failed). Without
// `rows` (or a back-end for the type) the chunks are written and no row is marked.
//
// Errors are store::EmbeddingError values: a cancelled token gives Cancelled, the job time limit (a cell read at the
// start of each job, 0 = none) gives Timeout with the content id, chunker and generator errors pass through, and
// Database/Storage come from the store phase. A vector that is not `dimension` finite values is refused (Storage)
// before any row is touched.
//
// Indexing sends many small items; one model call per item leaves the encoder mostly idle on one or two chunks.
// `prepare` and `embed_and_store` split a job so a caller can embed the chunks of several items in one generator
// call (up to `chunks_per_model_call`), while each item is still stored in its own transaction: one item's
// storage failure never touches another's rows. The time limit then covers the shared call as a whole.
//
// Thread-safety: jobs may run concurrently; the time-limit cell is atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/cancellation_token.h"
#include "embeddings/embedding_generator.h"
#include "embeddings/smart_chunker.h"
#include "store/db_pool.h"
#include "store/embedding_job.h"
#include "store/storage_backend.h"

namespace lumora::embeddings {

struct EmbeddingResult {
    std::string content_id;
    std::int64_t local_id = 0;
    std::uint64_t chunk_count = 0;  // chunks the chunker made, before the max_chunks cut
    std::uint64_t token_count = 0;  // over the chunks embedded
    std::uint64_t duration_ms = 0;
    store::SourceType source_type = store::SourceType::LocalFile;
    // The item's row was rewritten while it was embedded: nothing was stored and the row stays pending.
    bool superseded = false;
};

// How many chunks, from however many items, a caller gathers for one generator call (the model pool's batch).
inline constexpr std::size_t chunks_per_model_call = 32;

// A job cut into the chunks to embed (after the max_chunks cut). Refers to the job, which must outlive it.
struct PreparedItem {
    const store::EmbeddingJob* job = nullptr;
    std::vector<TextChunk> chunks;
    std::uint64_t chunk_count = 0;  // before the cut
    std::chrono::steady_clock::time_point started;
};

class EmbeddingProcessor {
public:
    EmbeddingProcessor(std::shared_ptr<store::StorageRegistry> registry, std::shared_ptr<store::DbPool> pool,
                       std::shared_ptr<const SmartChunker> chunker, std::shared_ptr<EmbeddingGenerator> generator,
                       std::shared_ptr<core::BlockingPool> blocking, EmbeddingConfig config);

    core::Result<EmbeddingResult> process_embedding_job(const store::EmbeddingJob& job,
                                                        const core::CancellationToken& token,
                                                        const store::StorageRegistry* rows = nullptr) const;
    // A job of priority 100 with a token nobody cancels; it names no row, so none is marked.
    core::Result<EmbeddingResult> embed_content_immediately(std::string content_id, std::string text,
                                                            std::int64_t local_id, store::SourceType type) const;
    // The same for a row just stored (`upsert`'s result), marked in `rows` as a job's row is.
    core::Result<EmbeddingResult> embed_stored_content(const store::StoredContent& content,
                                                       const store::StorageRegistry& rows) const;

    // The chunking step of a job (errors as process_embedding_job's).
    core::Result<PreparedItem> prepare(const store::EmbeddingJob& job, const core::CancellationToken& token) const;
    // Embeds the chunks of all `items` in one generator call, then stores each item in its own transaction. The
    // outer error is the shared call's (Cancelled, Timeout with the first item's id, generator errors); the inner
    // results are each item's storage outcome, in the order given.
    core::Result<std::vector<core::Result<EmbeddingResult>>> embed_and_store(
        std::span<const PreparedItem> items, const core::CancellationToken& token,
        const store::StorageRegistry* rows = nullptr) const;
    // The two halves of `embed_and_store`, for a caller that embeds the items' chunks in several calls (possibly
    // from several threads): `embed_chunks` is one generator call under the time limit (Timeout names
    // `content_id`); `store_items` stores each item from `embedded`, the items' chunks in order.
    core::Result<std::vector<EmbeddedChunk>> embed_chunks(const std::vector<TextChunk>& chunks,
                                                          const std::string& content_id,
                                                          const core::CancellationToken& token) const;
    std::vector<core::Result<EmbeddingResult>> store_items(std::span<const PreparedItem> items,
                                                           std::vector<EmbeddedChunk> embedded, std::uint64_t embed_ms,
                                                           const store::StorageRegistry* rows = nullptr) const;

    void set_timeout_ms(std::uint64_t timeout_ms) { timeout_ms_.store(timeout_ms); }
    const std::shared_ptr<store::StorageRegistry>& registry() const { return registry_; }
    // The chunker (with its tokenizer) and the generator, for writers that cut and embed text their own way.
    const std::shared_ptr<const SmartChunker>& chunker() const { return chunker_; }
    const std::shared_ptr<EmbeddingGenerator>& generator() const { return generator_; }
    std::uint64_t dimension() const { return config_.dimension; }

private:
    core::Result<EmbeddingResult> run(const store::EmbeddingJob& job, const core::CancellationToken& token,
                                      const std::atomic<bool>& timed_out, const store::StorageRegistry* rows) const;
    core::Result<EmbeddingResult> store_item(const PreparedItem& item, const std::vector<EmbeddedChunk>& embedded,
                                             std::uint64_t embed_ms, const store::StorageRegistry* rows) const;

    std::shared_ptr<store::StorageRegistry> registry_;
    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<const SmartChunker> chunker_;
    std::shared_ptr<EmbeddingGenerator> generator_;
    std::shared_ptr<core::BlockingPool> blocking_;
    EmbeddingConfig config_;
    std::atomic<std::uint64_t> timeout_ms_;
};

// Run first inside the transaction that stores an item's chunks: marks the item's row embedded and answers whether
// the row still holds the text the chunks were made from.
using MarkIfCurrent = std::function<core::Result<bool>(store::Connection&)>;

// Stores the embedded chunks of one item in place of its old rows and marks its row with `mark`, in one
// transaction; vectors are checked first. False, with nothing written, when `mark` finds the row rewritten since
// its text was read. Every writer of an item's chunks goes through here, marking through
// store::mark_embedded_if_current; no `mark` is passed only where no row is to be marked (an item kept in no table,
// or a job run without a registry, as `embed_content_immediately`'s).
core::Result<bool> replace_item_rows(store::DbPool& pool, const std::string& content_id, store::SourceType type,
                                     std::int64_t local_id, const std::vector<EmbeddedChunk>& chunks,
                                     std::uint64_t dimension, const MarkIfCurrent& mark = {});

// For a writer that makes an item's text itself from a value it read from the row (a body, a page's content): the
// row's basis (store::current_basis), read before `holds_sql` (a COUNT bound with (`local_id`, `read_value`))
// confirms the row still has that value, so the basis is that of the text. Empty when the row is gone or no longer
// has the value.
core::Result<std::string> basis_of_read_value(store::DbPool& pool, store::SourceType type, std::int64_t local_id,
                                              const std::string& key, std::string_view holds_sql,
                                              std::string_view read_value);

// 2^exponent, by repeated squaring (2^0 = 1).
std::uint64_t pow2(std::uint32_t exponent);

}  // namespace lumora::embeddings
