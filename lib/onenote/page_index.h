// The retrieval rows of OneNote pages: a page's plain text cut into token windows (1500 tokens, 150 shared with
// the window before), each window embedded as a document and stored in the unified chunk, vector and keyword
// tables exactly as the indexing pipeline stores chunks (source type "OneNotePage", local id = the page's rowid,
// keyword row id = chunk id). A page's rows are replaced in one transaction, so a page never shows two texts, and
// the keyword entries of every OneNote chunk can be rebuilt from the chunk rows in one transaction.
//
// Thread-safety: functions over a pool; each call borrows one connection at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "graph/account_fence.h"
#include "embeddings/chunk_tokenizer.h"
#include "embeddings/embedding_generator.h"
#include "store/db_pool.h"

namespace lumora::onenote {

inline constexpr std::string_view page_source_type = "OneNotePage";

// What a page embedding needs: the tokenizer the windows are counted in and the document embedder.
struct PageEmbedder {
    std::shared_ptr<const embeddings::ChunkTokenizer> tokenizer;
    std::shared_ptr<embeddings::EmbeddingGenerator> generator;
};

struct PageEmbedding {
    std::uint64_t stored = 0;  // chunk rows written
    bool timed_out = false;    // the deadline passed; the chunks embedded before it were stored
    bool superseded = false;   // the page's text changed meanwhile: nothing stored, the row left as it was
};

// Embeds `text` as the page's chunks in place of its old ones. A chunk whose embedding fails is skipped (its index
// stays unused); a text without tokens stores nothing and removes the old rows. Errors: "Failed to get page rowid: {}"
// when the page has no row (nothing written), the database's text when the rows cannot be written. With a
// deadline, the windows not embedded by then are left out and `timed_out` is set.
// The chunks are written under a hold of `fence` (graph::GraphError::AccountChanged once another account took the
// data over), together with the page's mark (`has_embeddings` set when a chunk was stored, `needs_embedding`
// cleared). `stored_content` is the page's `content` as the caller stored or read it with `text`: a page that no
// longer has it, or that is rewritten while it is embedded, gets neither (`superseded`).
core::Result<PageEmbedding> embed_onenote_page(store::DbPool& pool, const graph::AccountFence& fence,
                                               const PageEmbedder& embedder, std::string_view page_id,
                                               std::string_view text, std::string_view stored_content,
                                               std::optional<std::chrono::steady_clock::time_point> deadline = {});

// Rebuilds every OneNote keyword entry from the OneNote chunk rows (one transaction; other sources untouched) and
// returns their number. Errors: "Failed to clear FTS index: {}", "Failed to populate FTS index: {}",
// "Failed to count FTS entries: {}".
core::Result<std::int64_t> rebuild_onenote_fts_entries(store::DbPool& pool);

// Removes the page's row with its vector, chunk and keyword rows, in one transaction (a stop leaves the page whole
// or gone, never marked embedded without its chunks); true when the row went.
core::Result<bool> remove_page(store::DbPool& pool, std::string_view page_id);

}  // namespace lumora::onenote
