// Data migrations that must run once per database file. The file's PRAGMA user_version counts those already
// applied; each migration and its new count commit together, so a migration never runs twice and an interrupted
// one runs again at the next start. Files created by versions that kept no count start at 0.
#include <fmt/format.h>

#include <functional>

#include "log/logger.h"
#include "store/schema_steps.h"
#include "store/cjk_grams.h"
#include "store/fts_heads.h"
#include "store/sync_tables.h"
#include "store/vector_signs.h"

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
    TRY(note_all_fts_rows(c, FtsRowChange::Removed));
    TRY(fatal(c, "DELETE FROM unified_chunks_fts"));
    TRY(fatal(c, "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type, section_title) SELECT "
                 "id, chunk_text, content_id, source_type, section_title FROM unified_embeddings"));
    TRY(note_all_fts_rows(c, FtsRowChange::Written));
    log::info("database", "unified_chunks_fts rows now keyed by chunk id");
    return {};
}

// Graph numbers chat messages by their time in milliseconds, so two chats can share a message id; older versions
// keyed `teams_messages` by that id alone and one chat's message overwrote the other's. The key becomes
// "{chat or channel id}/{message id}" (the Graph id kept in `remote_id`), and the chunk and keyword rows, which
// name their message by that key, follow. Vector rows are keyed by chunk id and need no change.
core::Result<void> key_teams_messages_by_conversation(Connection& c) {
    // Chunks first, while the rows still carry the old ids: matched by row and id, then by the id alone.
    TRY(fatal(c, "UPDATE unified_embeddings SET content_id = (SELECT m.source_id || '/' || m.id FROM teams_messages m "
                 "WHERE m.rowid = unified_embeddings.local_id AND m.id = unified_embeddings.content_id) WHERE "
                 "source_type = 'TeamsMessage' AND EXISTS (SELECT 1 FROM teams_messages m WHERE m.rowid = "
                 "unified_embeddings.local_id AND m.id = unified_embeddings.content_id)"));
    TRY(fatal(c, "UPDATE unified_embeddings SET content_id = (SELECT m.source_id || '/' || m.id FROM teams_messages m "
                 "WHERE m.id = unified_embeddings.content_id), local_id = (SELECT m.rowid FROM teams_messages m WHERE "
                 "m.id = unified_embeddings.content_id) WHERE source_type = 'TeamsMessage' AND EXISTS (SELECT 1 FROM "
                 "teams_messages m WHERE m.id = unified_embeddings.content_id)"));
    TRY(fatal(c, "UPDATE teams_messages SET remote_id = id, id = source_id || '/' || id WHERE instr(id, '/') = 0"));
    // Only the unindexed content id of the keyword rows changes: their words, and so the word heads, stay as they are.
    TRY(fatal(c, "UPDATE unified_chunks_fts SET content_id = (SELECT e.content_id FROM unified_embeddings e WHERE e.id "
                 "= unified_chunks_fts.rowid) WHERE source_type = 'TeamsMessage' AND rowid IN (SELECT id FROM "
                 "unified_embeddings WHERE source_type = 'TeamsMessage')"));
    log::info("database", "teams_messages now keyed by conversation and message id");
    return {};
}

// The mail list pages newest first with the local id breaking ties, and reads a page after the last row seen:
// both orders as indexes, so a page deep in a folder or in the whole list is a seek, not a walk from the start.
core::Result<void> index_emails_by_received_time_and_id(Connection& c) {
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_emails_folder_received ON emails(folder_id, received_datetime DESC, "
                 "id DESC)"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_emails_received_id ON emails(received_datetime DESC, id DESC)"));
    log::info("database", "emails indexed by folder, received time and id");
    return {};
}

// Nearest-neighbour search first scans the vectors' sign bits (unified_vec_signs), a compact copy kept in step by
// every writer. Made empty here: with no centre stored, the comparison with the vector rows that follows the
// migrations (reconcile_vector_signs) builds it a batch at a time, and searches scan exactly until then.
core::Result<void> index_vectors_by_signs(Connection& c) {
    TRY(create_vector_signs_table(c));
    TRY(c.execute("DELETE FROM unified_vec_signs_centre"));
    log::info("database", "unified_vec_signs made; its entries are signed in the background");
    return {};
}

// Older versions left rows marked both as embedded and as needing embeddings. Such a row may have had its text
// changed after its chunks were made, and nothing tells which: each is embedded again (the pipeline takes rows
// not embedded that need it), which costs one embedding for a row whose chunks were current and mends the others.
// Files that ran the earlier form of this step (which only cleared the mark) recorded it and skip it.
core::Result<void> reembed_rows_marked_both_ways(Connection& c) {
    for (std::string_view table : {"emails", "teams_messages", "teams_chats", "onenote_pages"}) {
        // A table made before these columns existed gets them later, with values that agree.
        if (TRY(schema_detail::column_count(c, table, "needs_embedding")) == 0 ||
            TRY(schema_detail::column_count(c, table, "has_embeddings")) == 0) {
            continue;
        }
        TRY(fatal(c, fmt::format("UPDATE {} SET has_embeddings = 0 WHERE has_embeddings = 1 AND needs_embedding = 1",
                                 table)));
    }
    return {};
}

// Sign bits are taken around the centre of the corpus (see vector_signs.h): an index built from raw signs has no
// centre stored, so the comparison that follows the migrations re-signs it a batch at a time; searches scan
// exactly until then.
core::Result<void> sign_vectors_around_their_centre(Connection& c) {
    if (!TRY(load_sign_centre(c))) {
        log::info("database", "unified_vec_signs has no centre: re-signed in the background");
    }
    return {};
}

// Words inside runs of CJK characters are looked for in the chunks the CJK gram index (cjk_grams.h) names, instead
// of in every chunk's text; the index is built here once from the chunk rows and kept in step from then on.
core::Result<void> index_cjk_text_of_chunks(Connection& c) {
    const std::size_t count = TRY(rebuild_cjk_grams(c));
    log::info("database", fmt::format("unified_chunks_cjk built: {} chunks hold CJK text", count));
    return {};
}

// The migration that fills the CJK gram index from every chunk; until it has run the table (created empty at the
// start so that writers can use it) holds only the chunks written since.
constexpr std::int64_t cjk_index_version = 9;

struct Migration {
    std::int64_t version;
    core::Result<void> (*apply)(Connection&);
    bool rebuilds_an_index = false;  // reads every chunk: left to the background at start-up
};

constexpr Migration migrations[] = {
    {1, include_existing_sources_in_retrieval},
    {2, widen_sync_metadata_keys},
    {3, key_chunk_text_rows_by_chunk_id},
    {4, key_teams_messages_by_conversation},
    {5, index_emails_by_received_time_and_id},
    {6, index_vectors_by_signs, true},
    {7, reembed_rows_marked_both_ways},
    {8, sign_vectors_around_their_centre, true},
    {cjk_index_version, index_cjk_text_of_chunks, true},
};

}  // namespace

core::Result<bool> cjk_grams_ready(Connection& c) {
    if (!TRY(cjk_grams_table_exists(c))) {
        return false;
    }
    return TRY(c.fetch_int("PRAGMA user_version")) >= cjk_index_version;
}

core::Result<bool> one_time_migrations_pending(Connection& c) {
    return TRY(c.fetch_int("PRAGMA user_version")) < std::end(migrations)[-1].version;
}

core::Result<void> run_one_time_migrations(Connection& c, Migrations which) {
    const std::int64_t applied = TRY(c.fetch_int("PRAGMA user_version"));
    for (const auto& migration : migrations) {
        if (migration.version <= applied) {
            continue;
        }
        // The versions are applied in order: the quick ones after a rebuild wait for it too.
        if (which == Migrations::Quick && migration.rebuilds_an_index) {
            break;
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
