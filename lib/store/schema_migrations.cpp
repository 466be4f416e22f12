// Data migrations that must run once per database file. The file's PRAGMA user_version counts those already
// applied; each migration and its new count commit together, so a migration never runs twice and an interrupted
// one runs again at the next start. Files created by versions that kept no count start at 0.
#include <fmt/format.h>

#include <functional>

#include "log/logger.h"
#include "store/schema_steps.h"
#include "store/sync_tables.h"

namespace lumora::store {

namespace {

using schema_detail::fatal;

// Older versions created channels, chats and synchronised mail folders outside retrieval, then switched them all on
// at every start; switching them on once keeps the user's later choices.
core::Result<void> include_existing_sources_in_retrieval(Connection& c) {
    TRY(fatal(c, "UPDATE teams_channels SET include_in_rag = 1 WHERE include_in_rag = 0"));
    TRY(fatal(c, "UPDATE teams_chats SET include_in_rag = 1 WHERE include_in_rag = 0"));
    TRY(fatal(c, "UPDATE email_folders SET sync_enabled = 1, include_in_rag = 1 WHERE last_sync IS NOT NULL AND "
                 "sync_enabled = 0"));
    return {};
}

// Older versions accepted only 'email', 'calendar', 'teams' and 'onedrive' as synchronisation state keys, which
// kept OneNote and local files from saving their state. The table is rebuilt with the full key set, rows kept.
core::Result<void> widen_sync_metadata_keys(Connection& c) {
    auto stored =
        TRY(c.fetch_optional("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'sync_metadata'"));
    if (stored) {
        auto sql = TRY(stored->get<std::optional<std::string>>("sql"));
        if (sql && sql->find(sync_metadata_check) != std::string::npos) {
            return {};
        }
    }
    TRY(fatal(c, "DROP TABLE IF EXISTS sync_metadata_rebuild"));
    TRY(fatal(c, schema_detail::sync_metadata_statement("sync_metadata_rebuild")));
    if (stored) {
        TRY(fatal(c, "INSERT INTO sync_metadata_rebuild (integration, state_json, updated_at) SELECT integration, "
                     "state_json, updated_at FROM sync_metadata"));
        TRY(fatal(c, "DROP TABLE sync_metadata"));
    }
    TRY(fatal(c, "ALTER TABLE sync_metadata_rebuild RENAME TO sync_metadata"));
    log::info("database", "sync_metadata now accepts every integration key");
    return {};
}

// Full-text rows of chunks are found through their row id, which must be the chunk's id; older versions let
// SQLite number them on its own. The table is refilled once from the chunk rows.
core::Result<void> key_chunk_text_rows_by_chunk_id(Connection& c) {
    TRY(fatal(c, "DELETE FROM unified_chunks_fts"));
    TRY(fatal(c, "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type, section_title) SELECT "
                 "id, chunk_text, content_id, source_type, section_title FROM unified_embeddings"));
    log::info("database", "unified_chunks_fts rows now keyed by chunk id");
    return {};
}

struct Migration {
    std::int64_t version;
    core::Result<void> (*apply)(Connection&);
};

constexpr Migration migrations[] = {
    {1, include_existing_sources_in_retrieval},
    {2, widen_sync_metadata_keys},
    {3, key_chunk_text_rows_by_chunk_id},
};

}  // namespace

core::Result<void> run_one_time_migrations(Connection& c) {
    const std::int64_t applied = TRY(c.fetch_int("PRAGMA user_version"));
    for (const auto& migration : migrations) {
        if (migration.version <= applied) {
            continue;
        }
        auto transaction = TRY(c.begin_immediate());
        TRY(migration.apply(c));
        // The version is a program constant: PRAGMA cannot take a bound value.
        TRY(fatal(c, fmt::format("PRAGMA user_version = {}", migration.version)));
        TRY(transaction.commit());
    }
    return {};
}

}  // namespace lumora::store
