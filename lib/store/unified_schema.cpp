#include "store/unified_schema.h"

#include <fmt/format.h>

#include <algorithm>

#include "log/logger.h"
#include "store/embedding_error.h"
#include "store/fts_heads.h"
#include "store/schema.h"
#include "store/schema_steps.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"

namespace lumora::store {

namespace {

constexpr std::string_view module_name = "embeddings_v2";

constexpr std::string_view create_chunks =
    "CREATE TABLE IF NOT EXISTS unified_embeddings ( id INTEGER PRIMARY KEY, content_id TEXT NOT NULL, source_type "
    "TEXT NOT NULL, local_id INTEGER NOT NULL, chunk_index INTEGER NOT NULL, chunk_text TEXT NOT NULL, start_token "
    "INTEGER, end_token INTEGER, section_title TEXT, page_number INTEGER, vector BLOB NOT NULL, created_at INTEGER "
    "NOT NULL DEFAULT (strftime('%s', 'now')), UNIQUE(content_id, source_type, chunk_index) )";

constexpr std::string_view create_vectors =
    "CREATE VIRTUAL TABLE IF NOT EXISTS unified_vec_embeddings USING vec0( embedding_id INTEGER PRIMARY KEY, "
    "embedding float[384], source_type TEXT )";

std::string chunks_fts_statement(bool if_not_exists) {
    return fmt::format("CREATE VIRTUAL TABLE {}unified_chunks_fts USING fts5( chunk_text, content_id UNINDEXED, "
                       "source_type UNINDEXED, section_title, tokenize='{}' )",
                       if_not_exists ? "IF NOT EXISTS " : "", FTS_TOKENIZER);
}

core::Result<void> run(Connection& c, std::string_view sql) {
    if (auto done = c.execute(sql); !done) {
        return core::fail(embedding_database_error(done.error()));
    }
    return {};
}

core::Result<std::vector<std::int64_t>> sorted_ids(Connection& c, std::string_view sql) {
    std::vector<std::int64_t> ids;
    TRY(database_result(c.for_each(sql, {}, [&](const RowView& row) {
        ids.push_back(row.int64(0));
        return true;
    })));
    std::ranges::sort(ids);
    return ids;
}

struct VectorGaps {
    std::vector<std::int64_t> orphans;  // vector rows without a chunk
    std::vector<std::int64_t> missing;  // chunks without a vector row
    std::vector<std::int64_t> vectors;  // the vector rows' ids, ascending
    bool empty() const { return orphans.empty() && missing.empty(); }
};

core::Result<VectorGaps> vector_gaps(Connection& c) {
    const auto chunk_ids = TRY(sorted_ids(c, "SELECT id FROM unified_embeddings"));
    auto vector_ids = TRY(sorted_ids(c, "SELECT embedding_id FROM unified_vec_embeddings"));
    VectorGaps gaps;
    std::ranges::set_difference(vector_ids, chunk_ids, std::back_inserter(gaps.orphans));
    std::ranges::set_difference(chunk_ids, vector_ids, std::back_inserter(gaps.missing));
    gaps.vectors = std::move(vector_ids);
    return gaps;
}

// Restores "one vector row per chunk row" by comparing the two id sets (a scan of each table; counting rows would
// let vector rows whose chunk is gone hide chunks that have no vector). Vector rows without a chunk are removed;
// chunks without a vector get one from their stored blob, unless the blob is not exactly 384 floats. Returns the
// vector rows' ids afterwards, ascending.
core::Result<std::vector<std::int64_t>> reconcile_vectors(Connection& c) {
    if (auto gaps = TRY(vector_gaps(c)); gaps.empty()) {
        return std::move(gaps.vectors);
    }
    // Compare again under the write lock: a writer that stored a chunk and its vector between the two scans above
    // would otherwise have that vector taken for an orphan and deleted.
    auto transaction = TRY(database_result(c.begin_immediate()));
    const auto [orphans, missing, unused] = TRY(vector_gaps(c));
    for (std::int64_t id : orphans) {
        TRY(database_result(c.execute("DELETE FROM unified_vec_embeddings WHERE embedding_id = ?", {id})));
    }
    if (!orphans.empty()) {
        log::warn(module_name, fmt::format("Removed {} vector rows without a chunk from vec0 table", orphans.size()));
    }
    std::size_t inserted = 0;
    if (!missing.empty()) {
        log::info(module_name, fmt::format("Backfilling {} embeddings into vec0 table", missing.size()));
    }
    for (std::int64_t id : missing) {
        auto row = TRY(database_result(
            c.fetch_one("SELECT vector, source_type FROM unified_embeddings WHERE id = ?", {id})));
        const auto vector = row.get<Blob>("vector");
        const auto source_type = row.get<std::string>("source_type");
        if (!vector || !source_type || vector->size() != embedding_blob_size) {
            log::warn(module_name,
                      fmt::format("Skipping embedding {} in backfill: its vector has {} bytes, expected {}", id,
                                  vector ? vector->size() : 0, embedding_blob_size));
            continue;
        }
        auto done =
            c.execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, ?)",
                      {id, *vector, *source_type});
        if (!done) {
            log::warn(module_name, fmt::format("Skipping embedding {} in backfill: {}", id, done.error().message()));
            continue;
        }
        ++inserted;
    }
    TRY(database_result(transaction.commit()));
    if (!missing.empty()) {
        log::info(module_name, fmt::format("Backfill complete: {} embeddings migrated to vec0", inserted));
    }
    return sorted_ids(c, "SELECT embedding_id FROM unified_vec_embeddings");
}

}  // namespace

core::Result<void> ensure_unified_embeddings_tables(Connection& c) {
    TRY(run(c, create_chunks));
    TRY(run(c, "CREATE INDEX IF NOT EXISTS idx_unified_embeddings_source ON unified_embeddings(source_type, "
               "content_id)"));
    TRY(run(c, "CREATE INDEX IF NOT EXISTS idx_unified_embeddings_local_id ON unified_embeddings(source_type, "
               "local_id)"));

    // Full-text rows carry their chunk's id as row id, so one item's rows are found through the chunk index.
    TRY(database_result(schema_detail::ensure_fts_table(
        c, {.log_module = module_name,
            .name = "unified_chunks_fts",
            .create_if_missing = chunks_fts_statement(true),
            .create = chunks_fts_statement(false),
            .refill = "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type, section_title) "
                      "SELECT id, chunk_text, content_id, source_type, section_title FROM unified_embeddings",
            .source = "unified_embeddings",
            .recreate_when_broken = true})));
    // The word heads that speed up keyword ranking follow the full-text rows (store/fts_heads.h). Without them
    // keyword ranking reads every match, so a failure here is logged and passed over.
    if (auto heads = ensure_fts_heads(c); !heads) {
        log::warn(module_name, fmt::format("Keyword word heads unavailable: {}", heads.error().message()));
    }

    auto layout = c.fetch_optional(
        "SELECT sql FROM sqlite_master WHERE type='table' AND name = 'unified_vec_embeddings'");
    if (layout && *layout) {
        auto sql = (*layout)->get<std::optional<std::string>>("sql");
        if (sql && *sql && (*sql)->find("source_type") == std::string::npos) {
            log::info(module_name, "Migrating unified_vec_embeddings to add source_type metadata column");
            (void)c.execute("DROP TABLE IF EXISTS unified_vec_embeddings");
        }
    }
    TRY(run(c, create_vectors));
    return {};
}

core::Result<void> reconcile_unified_vectors(Connection& c, const ResignOptions& signing) {
    const auto vector_ids = TRY(reconcile_vectors(c));
    // The sign index exists once its one-time migration has built it; after that it follows the vector rows.
    if (TRY(database_result(vector_signs_table_exists(c)))) {
        TRY(database_result(reconcile_vector_signs(c, vector_ids, signing)));
    }
    return {};
}

core::Result<void> ensure_unified_embeddings_schema(Connection& c) {
    TRY(ensure_unified_embeddings_tables(c));
    return reconcile_unified_vectors(c);
}

core::Result<void> ensure_unified_embeddings_schema(DbPool& pool) {
    auto connection = pool.acquire();
    if (!connection) {
        return core::fail(embedding_database_error(connection.error()));
    }
    return ensure_unified_embeddings_schema(**connection);
}

}  // namespace lumora::store
