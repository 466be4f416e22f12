#include "store/embedding_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "log/logger.h"
#include "store/bulk_removal.h"
#include "store/cjk_grams.h"
#include "store/db_error.h"
#include "store/embedding_error.h"
#include "store/fts_heads.h"
#include "store/id_list.h"
#include "store/vector_signs.h"

namespace lumora::store {

core::Result<void> delete_vector_and_text_rows(Connection& c, std::span<const std::int64_t> chunk_ids) {
    if (chunk_ids.empty()) return {};
    TRY(note_fts_rows(c, chunk_ids, FtsRowChange::Removed));
    // The vector rows one point delete each (sqlite-vec reads every row for an IN list); the gram and keyword rows
    // in one statement a table (FTS5 looks each value of an IN list up by key). The keyword rows go last: a
    // vector row's delete runs in a statement savepoint, at which FTS5 flushes what it holds.
    for (std::int64_t id : chunk_ids) {
        TRY(c.execute("DELETE FROM unified_vec_embeddings WHERE embedding_id = ?", {id}));
    }
    const std::string ids = json_id_list(chunk_ids);
    TRY(delete_vector_signs(c, chunk_ids));
    TRY(delete_cjk_grams(c, chunk_ids));
    TRY(c.execute("DELETE FROM unified_chunks_fts WHERE rowid IN (SELECT value FROM json_each(?))", {ids}));
    return {};
}

core::Result<std::uint64_t> delete_content_embeddings(Connection& c, std::string_view content_id,
                                                      std::string_view source_type) {
    auto transaction = TRY(database_result(c.begin_immediate()));
    const auto chunks = TRY(database_result(delete_content_chunks(c, content_id, source_type)));
    TRY(database_result(transaction.commit()));
    return chunks;
}

core::Result<std::uint64_t> delete_content_chunks(Connection& c, std::string_view content_id,
                                                  std::string_view source_type) {
    // The chunk ids first (through the chunk index); the vector and full-text rows are then removed by their own
    // keys (the full-text row id is the chunk id), one point delete each instead of a scan of either table.
    std::vector<std::int64_t> ids;
    TRY(c.for_each("SELECT id FROM unified_embeddings WHERE content_id = ? AND source_type = ?",
                   std::array<Param, 2>{content_id, source_type}, [&](const RowView& row) {
                       ids.push_back(row.int64(0));
                       return true;
                   }));
    TRY(delete_vector_and_text_rows(c, ids));
    const auto chunks =
        TRY(c.execute("DELETE FROM unified_embeddings WHERE content_id = ? AND source_type = ?", {content_id, source_type}));
    return static_cast<std::uint64_t>(chunks.rows_affected);
}

core::Result<std::uint64_t> delete_content_embeddings(DbPool& pool, std::string_view content_id,
                                                      std::string_view source_type) {
    auto connection = TRY(database_result(pool.acquire()));
    return delete_content_embeddings(*connection, content_id, source_type);
}

core::Result<std::size_t> remove_content_batch(Connection& c, std::string_view pick, std::span<const Param> params,
                                               std::string_view remove, std::string_view source_type,
                                               std::size_t limit) {
    limit = std::max<std::size_t>(limit, 1);
    std::vector<std::string> ids;
    TRY(c.for_each(fmt::format("SELECT * FROM ({}) LIMIT {}", pick, limit), params, [&](const RowView& row) {
        ids.emplace_back(row.text(0));
        return true;
    }));
    for (const auto& id : ids) {
        TRY(delete_content_chunks(c, id, source_type));
        std::vector<Param> row_params{Param(id)};
        row_params.insert(row_params.end(), params.begin(), params.end());
        const auto gone = TRY(c.execute(remove, row_params));
        if (gone.rows_affected == 0) {
            return core::fail(core::Error(DbErrorCode::NotFound, fmt::format("a removal left its row {} in place", id)));
        }
    }
    return ids.size();
}

std::uint64_t clear_embeddings_for_contents(DbPool& pool, std::span<const std::string> content_ids,
                                            std::string_view source_type, const BatchPacing& pacing) {
    std::uint64_t total = 0;
    if (content_ids.empty()) return total;
    auto connection = pool.acquire();
    if (!connection) {
        log::warn("embeddings", fmt::format("Failed to clear embeddings for {} items of source_type={}: {}",
                                            content_ids.size(), source_type, connection.error().message()));
        return total;
    }
    Connection& c = **connection;
    std::size_t next = 0;
    // An item a slice; one whose rows do not go is rolled back alone (its savepoint) and the next is tried.
    auto done = write_in_timed_batches(
        immediate_transactions(c),
        [&](Connection& tx) -> core::Result<bool> {
            const auto& content_id = content_ids[next++];
            TRY(tx.execute("SAVEPOINT clear_item"));
            if (auto deleted = database_result(delete_content_chunks(tx, content_id, source_type))) {
                total += *deleted;
            } else {
                log::warn("embeddings", fmt::format("Failed to clear embeddings for content_id={}, source_type={}: {}",
                                                    content_id, source_type, deleted.error().message()));
                TRY(tx.execute("ROLLBACK TO clear_item"));
            }
            TRY(tx.execute("RELEASE clear_item"));
            return next >= content_ids.size();
        },
        pacing);
    if (!done) {
        log::warn("embeddings", fmt::format("Clearing the embeddings of source_type={} stopped: {}", source_type,
                                            done.error().message()));
    }
    return total;
}

}  // namespace lumora::store
