/*
 * Keeps what the search needs of a page in step with its stored text: chunk embeddings, keyword
 * entries, and the removal of a page together with its chunks. Embedding first records what the
 * page holds, then does the slow model work without keeping a pool connection, and finally writes
 * under the account fence only if the page still matches that record. A page that changed in
 * between is reported as superseded and not as an error. Failures carry the Database code, except
 * that an error from the fence is passed on as it is.
 */
#include "onenote/page_index.h"

#include <fmt/format.h>

#include <vector>

#include "embeddings/embedding_processor.h"
#include "embeddings/token_window_chunker.h"
#include "log/logger.h"
#include "onenote/onenote_error.h"
#include "store/embedding_rows.h"
#include "store/fts_heads.h"
#include "store/source_type.h"
#include "store/table_storage.h"

namespace lumora::onenote {

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// `text` is what gets chunked, while `stored_content` is compared with the page's content column
// to notice a rewrite. The embedder's tokenizer and generator are dereferenced unchecked, so both
// must be set.
core::Result<PageEmbedding> embed_onenote_page(store::DbPool& pool, const graph::AccountFence& fence,
                                               const PageEmbedder& embedder, std::string_view page_id,
                                               std::string_view text, std::string_view stored_content,
                                               std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::int64_t rowid = 0;
    {
        // The block gives the connection back before the model work starts, so a long page does
        // not keep one from other users of the pool.
        auto connection = pool.acquire();
        if (!connection) {
            return core::fail(make_error(OneNoteError::Database,
                                         fmt::format("Failed to get page rowid: {}", connection.error().message())));
        }
        auto row = (*connection)->fetch_optional("SELECT rowid AS page_rowid FROM onenote_pages WHERE id = ?", {std::string(page_id)});
        if (!row || !*row) {
            const std::string why = row ? std::string("no rows returned") : row.error().message();
            return core::fail(make_error(OneNoteError::Database, fmt::format("Failed to get page rowid: {}", why)));
        }
        rowid = (*row)->get<std::int64_t>("page_rowid").value_or(0);
    }
    PageEmbedding result;
    const std::string id(page_id);
    // What the page holds now, while it still has `stored_content`: its rows are marked against this.
    auto basis = embeddings::basis_of_read_value(pool, store::SourceType::OneNotePage, rowid, id,
                                                 "SELECT COUNT(*) FROM onenote_pages WHERE rowid = ? AND content IS ?",
                                                 stored_content);
    if (!basis) return core::fail(make_error(OneNoteError::Database, basis.error().message()));
    if (basis->empty()) {
        log::info(log_module, fmt::format("Page {} changed before it was embedded; nothing stored", page_id));
        result.superseded = true;
        return result;
    }
    log::debug(log_module, fmt::format("Starting chunking for page {} (local_id={}, {} chars)", page_id, rowid,
                                       text.size()));
    const auto chunk_start = std::chrono::steady_clock::now();
    const auto windows = embeddings::chunk_by_token_windows(*embedder.tokenizer, text);
    std::vector<embeddings::EmbeddedChunk> chunks;
    // A page without text does not return here: it goes on to the write below, which replaces its
    // old chunks by none and sets has_embeddings to 0.
    if (windows.empty()) {
        log::debug(log_module, "No chunks generated (empty content)");
    } else {
        log::info(log_module, fmt::format("Generated {} chunks for page {} in {:.2f}s", windows.size(), page_id,
                                          seconds_since(chunk_start)));
    }
    const auto embed_start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // Checked before each chunk, so a running model call is never interrupted. Chunks finished
        // by then are still stored: with 10 windows and the deadline passing during the third, 3
        // can be stored and `timed_out` is set.
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            result.timed_out = true;
            break;
        }
        const auto& window = windows[i];
        log::debug(log_module, fmt::format("Generating embedding for chunk {}/{} ({} chars)", i + 1, windows.size(),
                                           window.text.size()));
        auto vector = embedder.generator->embed(window.text);
        if (!vector) {
            log::warn(log_module, fmt::format("Failed to generate embedding for chunk {}: {}", i, vector.error().message()));
            // A chunk the model fails on is left out and the rest continue. The index stays that
            // of the window, so when window 1 of 0, 1, 2 fails, the stored indexes are 0 and 2.
            continue;
        }
        chunks.push_back(embeddings::EmbeddedChunk{window.text, std::nullopt, std::nullopt, i, window.start_token,
                                                   window.end_token, std::move(*vector)});
    }
    // The old rows go and the new ones come together with the page's mark, so a failure keeps the page's previous
    // chunks; a page whose text was rewritten meanwhile keeps what its writer left.
    auto held = fence.hold();
    // Taken only after the model work, so the fence is not held during it. `held` lives until the
    // function returns and so covers the whole replacement.
    if (!held) return core::fail(held.error());
    const store::EmbeddingJob job{.content_id = id,
                                  .local_id = rowid,
                                  .source_type = store::SourceType::OneNotePage,
                                  .basis = std::move(*basis)};
    // The callback decides whether the new rows count: returning false, when the page no longer
    // matches the basis, makes the outcome below "superseded".
    auto stored = embeddings::replace_item_rows(
        pool, id, store::SourceType::OneNotePage, rowid, chunks, embedder.generator->dimension(),
        [&](store::Connection& c) -> core::Result<bool> {
            // The page's `rag_indexed_at` is the sync's own time of the page here (its next incremental pass reads
            // it back); the mark's time stamp must not move it.
            const auto synced = TRY(c.fetch_optional("SELECT rag_indexed_at FROM onenote_pages WHERE rowid = ?", {rowid}));
            // Must come after the read above, which saves the old time before the mark can
            // overwrite it.
            if (!TRY(store::mark_embedded_if_current(c, job))) return false;
            // Stays empty when the page had no time yet, and the update then writes NULL back
            // instead of a made-up value.
            std::optional<std::int64_t> kept;
            if (synced) kept = TRY(synced->get<std::optional<std::int64_t>>("rag_indexed_at"));
            // A page without chunks is done with, but not found by any.
            TRY(c.execute("UPDATE onenote_pages SET has_embeddings = ?, rag_indexed_at = ? WHERE rowid = ?",
                          {chunks.empty() ? 0 : 1, kept, rowid}));
            return true;
        });
    if (!stored) {
        log::error(log_module, fmt::format("Failed to INSERT embeddings for page {}: {}", page_id, stored.error().message()));
        return core::fail(make_error(OneNoteError::Database, stored.error().message()));
    }
    if (!*stored) {
        log::info(log_module, fmt::format("Page {} changed while it was embedded; nothing stored", page_id));
        result.superseded = true;
        return result;
    }
    result.stored = chunks.size();
    if (!windows.empty()) {
        const double elapsed = seconds_since(embed_start);
        // The time runs from the first model call to the end of the database write and includes
        // chunks that failed. The average divides it by the stored chunks only: 4 stored in 2.0 s
        // give 0.50 s, and none stored gives 0.0 instead of a division by zero.
        log::info(log_module, fmt::format("Page {} complete: {} embeddings generated in {:.2f}s (avg {:.2f}s per embedding)",
                                          page_id, result.stored, elapsed,
                                          result.stored == 0 ? 0.0 : elapsed / static_cast<double>(result.stored)));
    }
    return result;
}

// Covers all OneNote chunks and not a single page. The type name passed here has to stay the one
// fts_search filters on, or the keyword search would find none of these rows.
core::Result<std::int64_t> rebuild_onenote_fts_entries(store::DbPool& pool) {
    // Only the keyword rows that differ from their chunks are rewritten, a batch of rows a transaction.
    auto count = store::sync_fts_rows_of_type(pool, "OneNotePage");
    if (!count) {
        return core::fail(make_error(OneNoteError::Database,
                                     fmt::format("Failed to rebuild FTS index: {}", count.error().message())));
    }
    log::info(log_module, fmt::format("FTS index rebuilt with {} entries", *count));
    return *count;
}

// Chunks and page row go in one transaction, and the commit comes after both deletes, so no chunks
// are left behind for a page that is gone. The result tells only whether a page row was deleted:
// for an id without a row the chunk delete still runs and is committed, and the answer is false.
core::Result<bool> remove_page(store::DbPool& pool, std::string_view page_id) {
    auto removed = [&]() -> core::Result<bool> {
        auto connection = TRY(pool.acquire());
        // An immediate transaction takes SQLite's write lock at the start, so a competing writer
        // is met here and not halfway through the deletes.
        auto transaction = TRY(connection->begin_immediate());
        TRY(store::delete_content_chunks(transaction.connection(), page_id, page_source_type));
        const auto gone = TRY(transaction.connection().execute("DELETE FROM onenote_pages WHERE id = ?", {std::string(page_id)}));
        TRY(transaction.commit());
        return gone.rows_affected > 0;
    }();
    if (!removed) return core::fail(make_error(OneNoteError::Database, removed.error().message()));
    return *removed;
}

}  // namespace lumora::onenote
