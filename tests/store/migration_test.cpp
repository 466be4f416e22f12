// A database file written by an older version (built here from SQL) is brought to the current schema at start-up
// without losing rows, and the one-time migrations do not run again.
#include <gtest/gtest.h>

#include "store/fts_query.h"
#include "store/schema.h"
#include "store/unified_store.h"
#include "store/vector_codec.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::SourceType;

// Each test first leaves a database file in a chosen state and then opens it through open_schema,
// whose start-up work is what gets checked. The old state has to be written to the file by a pool
// of its own, so that the second opening finds it the way a newly started program would.
class MigrationTest : public StoreTest {
protected:
    // The state an older version left behind: older table shapes, full-text tables made with another tokenizer,
    // a vector table without the source-type column, a view with a filter pasted into it, legacy and calendar
    // tables, the narrow synchronisation key set, and no user_version.
    void build_old_database() {
        // A bare pool, not open_schema: the statements below create files, chat_threads and the
        // rest without IF NOT EXISTS, so they would fail on tables of the current schema.
        auto pool = open_pool();
        ASSERT_TRUE(pool);
        // Vectors enter the vec0 table as JSON text, while unified_embeddings holds them as blobs.
        // Both forms come from the same unit_vector(angle), so the angle alone fixes how near two
        // rows are.
        const auto vector_json = [](double angle) { return lumora::store::vector_to_json(unit_vector(angle)); };
        const auto blob_hex = [](double angle) {
            std::string hex;
            for (auto byte : lumora::store::vector_to_blob(unit_vector(angle))) {
                // Two digits for each byte, with a leading zero: a byte of 10 becomes 0A. An
                // X'...' literal needs an even number of digits and would be misread if a small
                // byte gave only one.
                hex += fmt::format("{:02X}", byte);
            }
            return hex;
        };
        // The order matters: a table comes before its rows, a parent row before its child, and
        // each full-text table over files or pages is filled by 'rebuild' after its content, since
        // inserting into the content table does not index it. The chunks are uneven on purpose:
        // unified_embeddings has rows 1 (file), 2 (mail) and 3 (calendar), but the keyword and
        // vector tables know only the file and calendar ones. The mail chunk can thus be found
        // after the migration only if both tables are filled from unified_embeddings.
        const std::vector<std::string> statements = {
            "CREATE TABLE files ( id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, name TEXT NOT NULL, ext TEXT, "
            "size_bytes INTEGER, mime TEXT, folder TEXT, onedrive_root TEXT, modified_at INTEGER, created_at INTEGER, "
            "hash TEXT, text_excerpt TEXT, excerpt_method TEXT, has_embeddings BOOLEAN DEFAULT 0, indexing_time_ms "
            "INTEGER DEFAULT 0, embedding_time_ms INTEGER DEFAULT 0 )",
            "INSERT INTO files (path, name, ext, text_excerpt, modified_at) VALUES ('/docs/informe.txt', "
            "'informe.txt', 'txt', 'ventas trimestrales', 10), ('/docs/notas.md', 'notas.md', 'md', 'reunión de "
            "equipo', 20)",
            "CREATE VIRTUAL TABLE files_fts USING fts5( name, text_excerpt, content='files', content_rowid='id', "
            "tokenize='unicode61' )",
            "INSERT INTO files_fts(files_fts) VALUES('rebuild')",
            "CREATE VIEW VisibleIndexedFiles AS SELECT * FROM files WHERE path LIKE '/docs/notas%' ORDER BY "
            "modified_at DESC",
            "CREATE TABLE chat_threads ( id INTEGER PRIMARY KEY, title TEXT NOT NULL, created_at INTEGER NOT NULL, "
            "updated_at INTEGER NOT NULL, rag_context TEXT )",
            "INSERT INTO chat_threads VALUES (1, 'Hilo', 1, 2, NULL)",
            "CREATE TABLE chat_messages ( id INTEGER PRIMARY KEY, thread_id INTEGER NOT NULL, role TEXT NOT NULL, "
            "content TEXT NOT NULL, created_at INTEGER NOT NULL, metadata TEXT, FOREIGN KEY(thread_id) REFERENCES "
            "chat_threads(id) ON DELETE CASCADE )",
            "INSERT INTO chat_messages (thread_id, role, content, created_at) VALUES (1, 'user', 'hola', 1)",
            "CREATE TABLE vec_embeddings (x)",
            "CREATE TABLE embeddings (x)",
            "CREATE TABLE onenote_embeddings (page_id TEXT)",
            "CREATE TRIGGER onenote_embeddings_ai AFTER INSERT ON onenote_embeddings BEGIN SELECT 1; END",
            "CREATE TABLE onenote_notebooks ( id TEXT PRIMARY KEY, display_name TEXT NOT NULL, created_date_time "
            "TEXT NOT NULL, last_modified_date_time TEXT NOT NULL, is_default BOOLEAN DEFAULT 0, user_role TEXT, "
            "is_shared BOOLEAN DEFAULT 0, sections_url TEXT, section_groups_url TEXT, self_url TEXT, has_embeddings "
            "BOOLEAN DEFAULT 0, last_sync INTEGER )",
            "CREATE TABLE onenote_pages ( id TEXT PRIMARY KEY, section_id TEXT NOT NULL, notebook_id TEXT NOT NULL, "
            "title TEXT NOT NULL, content TEXT, content_preview TEXT, created_date_time TEXT NOT NULL, "
            "last_modified_date_time TEXT NOT NULL, level INTEGER, content_url TEXT, self_url TEXT, web_url TEXT, "
            "has_embeddings BOOLEAN DEFAULT 0, rag_indexed_at INTEGER, html_content TEXT )",
            "INSERT INTO onenote_pages (id, section_id, notebook_id, title, content_preview, created_date_time, "
            "last_modified_date_time) VALUES ('p1', 's', 'n', 'Planificación', 'calendario escolar', 'x', 'x')",
            "CREATE VIRTUAL TABLE onenote_pages_fts USING fts5( title, content_preview, content='onenote_pages', "
            "content_rowid='rowid', tokenize='unicode61' )",
            "INSERT INTO onenote_pages_fts(onenote_pages_fts) VALUES('rebuild')",
            "CREATE TABLE teams_groups ( id TEXT PRIMARY KEY, display_name TEXT NOT NULL, description TEXT, web_url "
            "TEXT, created_date_time TEXT, include_in_rag BOOLEAN DEFAULT 0, last_sync INTEGER )",
            "INSERT INTO teams_groups (id, display_name) VALUES ('g', 'Equipo')",
            "CREATE TABLE teams_channels ( id TEXT PRIMARY KEY, team_id TEXT NOT NULL, display_name TEXT NOT NULL, "
            "description TEXT, web_url TEXT, include_in_rag BOOLEAN DEFAULT 0, last_sync INTEGER, FOREIGN "
            "KEY(team_id) REFERENCES teams_groups(id) ON DELETE CASCADE )",
            "INSERT INTO teams_channels (id, team_id, display_name, include_in_rag) VALUES ('c', 'g', 'General', 0)",
            "CREATE TABLE teams_chats ( id TEXT PRIMARY KEY, chat_type TEXT NOT NULL, topic TEXT, web_url TEXT, "
            "created_date_time TEXT, last_updated_date_time TEXT, include_in_rag BOOLEAN DEFAULT 0, last_sync "
            "INTEGER, last_message_sync INTEGER )",
            "INSERT INTO teams_chats (id, chat_type, include_in_rag) VALUES ('t', 'group', 0)",
            "CREATE TABLE email_folders ( id TEXT PRIMARY KEY, display_name TEXT NOT NULL, folder_type TEXT, "
            "total_count INTEGER DEFAULT 0, unread_count INTEGER DEFAULT 0, sync_enabled BOOLEAN DEFAULT 0, "
            "include_in_rag BOOLEAN DEFAULT 0, last_sync INTEGER )",
            "INSERT INTO email_folders (id, display_name, sync_enabled, include_in_rag, last_sync) VALUES ('inbox', "
            "'Bandeja', 0, 0, 1700000000), ('archive', 'Archivo', 0, 0, NULL)",
            "CREATE TABLE sync_metadata ( integration TEXT PRIMARY KEY, state_json TEXT NOT NULL, updated_at TEXT NOT "
            "NULL, CHECK (integration IN ('email', 'calendar', 'teams', 'onedrive')) )",
            "INSERT INTO sync_metadata VALUES ('email', '{\"integration\":\"email\"}', '2024-01-01 00:00:00'), "
            "('onedrive', '{\"integration\":\"one_drive\"}', '2024-01-02 00:00:00')",
            "CREATE TABLE calendar_events (id TEXT)",
            "CREATE TABLE calendar_sync_state (x)",
            "CREATE TABLE unified_embeddings ( id INTEGER PRIMARY KEY, content_id TEXT NOT NULL, source_type TEXT NOT "
            "NULL, local_id INTEGER NOT NULL, chunk_index INTEGER NOT NULL, chunk_text TEXT NOT NULL, start_token "
            "INTEGER, end_token INTEGER, section_title TEXT, page_number INTEGER, vector BLOB NOT NULL, created_at "
            "INTEGER NOT NULL DEFAULT (strftime('%s', 'now')), UNIQUE(content_id, source_type, chunk_index) )",
            fmt::format("INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, "
                        "chunk_text, vector) VALUES (1, '/docs/informe.txt', 'LocalFile', 1, 0, 'ventas del "
                        "trimestre', X'{}'), (2, 'm1', 'Email', 4, 0, 'reunión de padres', X'{}'), (3, 'ev1', "
                        "'Calendar', 9, 0, 'clase', X'{}')",
                        blob_hex(0.0), blob_hex(0.5), blob_hex(1.0)),
            "CREATE VIRTUAL TABLE unified_chunks_fts USING fts5( chunk_text, content_id UNINDEXED, source_type "
            "UNINDEXED, section_title, tokenize='unicode61' )",
            "INSERT INTO unified_chunks_fts (chunk_text, content_id, source_type) VALUES ('ventas del trimestre', "
            "'/docs/informe.txt', 'LocalFile'), ('clase', 'ev1', 'Calendar')",
            "CREATE VIRTUAL TABLE unified_vec_embeddings USING vec0( embedding_id INTEGER PRIMARY KEY, embedding "
            "float[384] )",
            fmt::format("INSERT INTO unified_vec_embeddings (embedding_id, embedding) VALUES (1, '{}'), (3, '{}')",
                        vector_json(0.0), vector_json(1.0)),
        };
        // One call for each statement, in list order, because later statements use the tables and
        // rows that earlier ones made.
        for (const auto& statement : statements) {
            run(*pool, statement);
        }
    }
};

// Takes the old file through one opening and then checks each kind of change in turn: kept rows,
// full-text tables, removed objects, vectors, one-time switches and synchronisation state.
TEST_F(MigrationTest, AnOlderDatabaseIsMigratedWithoutLoss) {
    build_old_database();
    // The checks below read results straight away, so this call has to finish the work over every
    // chunk as well, not just set up the tables.
    auto pool = open_schema();
    ASSERT_TRUE(pool);

    // Rows kept, columns added.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM files WHERE ignored = 0"), 2);
    // The old row was written without these columns. The query fails if either is absent, and the
    // count is 1 only if the existing thread received 'user' as its source and no task.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM chat_threads WHERE source = 'user' AND scheduled_task_id IS NULL"),
              1);
    // Messages refer to their thread with ON DELETE CASCADE. If the threads table were emptied or
    // dropped with foreign keys on, the message would vanish with it, and this count would show
    // it.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM chat_messages"), 1);
    EXPECT_EQ(count_log_lines({"Added 'source' column to chat_threads"}), 1u);
    EXPECT_EQ(count_log_lines({"Added 'ignored' column to files table"}), 1u);

    // Full-text tables recreated with the current tokenizer and refilled: accents and word forms now match.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'reunion'"), 1);
    // The text is 'ventas trimestrales'. Plain unicode61 keeps 'ventas' as it stands and a search
    // term must equal a whole token, so 'venta' matches only if the tokenizer brings both words to
    // one form.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'venta'"), 1);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM onenote_pages_fts WHERE onenote_pages_fts MATCH 'planificacion'"), 1);
    // The mail chunk 'reunión de padres' was never in the old keyword table, so a hit means the
    // new one was filled from unified_embeddings and not copied from its predecessor.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'reunion'"), 1);
    // The old table held two rows too, file and calendar. Now the two are file and mail, which
    // this count shows only together with the match above.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_fts"), 2);
    // Each line must appear exactly once: none means a step was passed over, two that it was
    // repeated. The backfill counts 2 because the new vector table starts empty and takes the file
    // and mail chunks; a calendar chunk still included would make it 3.
    for (std::string_view line :
         {"Migrating files_fts tokenizer to unicode61", "files_fts is kept by triggers from now on; refilling it once",
          "Migrating onenote_pages_fts tokenizer to unicode61", "Migrating unified_chunks_fts tokenizer to unicode61",
          "unified_chunks_fts rebuilt with unicode61 tokenizer",
          "Migrating unified_vec_embeddings to add source_type metadata column",
          "Backfilling 2 embeddings into vec0 table", "Backfill complete: 2 embeddings migrated to vec0"}) {
        EXPECT_EQ(count_log_lines({line}), 1u) << line;
    }

    // The filter an older version pasted into the view is gone: the view shows every file that is not ignored.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM VisibleIndexedFiles"), 2);

    // Legacy and calendar objects removed, calendar retrieval rows too.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('vec_embeddings', 'embeddings', "
                            "'onenote_embeddings', 'onenote_embeddings_ai', 'calendar_events', 'calendar_sync_state')"),
              0);
    // The calendar chunk also had a keyword entry and a vector, so its removal has to reach those
    // tables as well; the counts of 2 there cover that.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Calendar'"), 0);

    // The vector table now has the source-type column and one row per chunk, so filtered searches work.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_vec_embeddings"), 2);
    lumora::store::UnifiedStore store(pool);
    // This is exactly the mail chunk's angle, so without the filter that chunk would be the
    // nearest hit. Asking for five local files and getting only the one at angle 0.0 shows that
    // the source type is applied in the search.
    const auto query = unit_vector(0.5);
    auto hits = store.vector_search(query, std::vector<SourceType>{SourceType::LocalFile}, 5, std::nullopt);
    ASSERT_TRUE(hits) << hits.error().message();
    // Fatal on a wrong size, since the next line reads the first element.
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].content_id, "/docs/informe.txt");

    // One-time switches applied to what the older version left.
    EXPECT_EQ(scalar(*pool, "SELECT include_in_rag FROM teams_channels WHERE id = 'c'"), 1);
    EXPECT_EQ(scalar(*pool, "SELECT include_in_rag FROM teams_chats WHERE id = 't'"), 1);
    // The factor of ten keeps the two flags apart in one number: 11 is both on, 10 only
    // synchronisation, 1 only retrieval. Both folders began with both flags off; inbox had a
    // last_sync, archive had none.
    EXPECT_EQ(scalar(*pool, "SELECT sync_enabled * 10 + include_in_rag FROM email_folders WHERE id = 'inbox'"), 11);
    EXPECT_EQ(scalar(*pool, "SELECT sync_enabled * 10 + include_in_rag FROM email_folders WHERE id = 'archive'"), 0);

    // Synchronisation state kept, and every integration key accepted now.
    EXPECT_EQ(text_scalar(*pool, "SELECT group_concat(integration || '=' || updated_at, ';') FROM (SELECT * FROM "
                                 "sync_metadata ORDER BY integration)"),
              "email=2024-01-01 00:00:00;onedrive=2024-01-02 00:00:00");
    // The old CHECK admitted only email, calendar, teams and onedrive, so it would refuse both
    // keys. The inserts come after the comparison above, which lists every row of the table.
    run(*pool, "INSERT INTO sync_metadata VALUES ('onenote', '{}', 'now'), ('files', '{}', 'now')");
    // The mail list's page orders, as indexes.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                            "('idx_emails_folder_received', 'idx_emails_received_id')"),
              2);
    // The old file never set user_version, which SQLite then reads as 0, so one opening has to go
    // all the way to 9. A further version step changes this figure here and in the last test.
    EXPECT_EQ(scalar(*pool, "PRAGMA user_version"), 9);
}

// Lets the first opening migrate, undoes its switches by hand as a user might, and opens the file
// again: the user's values must stand.
TEST_F(MigrationTest, OneTimeMigrationsDoNotRunAgain) {
    build_old_database();
    {
        auto pool = open_schema();
        ASSERT_TRUE(pool);
        // Zero is the value the migration turned into 1, so a second run of it would show up as a
        // 1 after the next opening.
        run(*pool, "UPDATE teams_channels SET include_in_rag = 0");
        run(*pool, "UPDATE email_folders SET sync_enabled = 0, include_in_rag = 0 WHERE id = 'inbox'");
    }
    // The first opening has already logged its own migration lines. Remembering the count here
    // limits the search below to what the second opening adds.
    const auto lines_before = log_lines().size();
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    EXPECT_EQ(scalar(*pool, "SELECT include_in_rag FROM teams_channels WHERE id = 'c'"), 0);
    // A plain sum is enough here: flags of 0 or 1 add up to 0 only when both are off.
    EXPECT_EQ(scalar(*pool, "SELECT sync_enabled + include_in_rag FROM email_folders WHERE id = 'inbox'"), 0);
    const auto lines = log_lines();
    for (std::size_t i = lines_before; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("Migrating"), std::string::npos) << lines[i];
        // A search for part of the line, so it catches both 'Backfilling 2 embeddings' and
        // 'Backfill complete'.
        EXPECT_EQ(lines[i].find("Backfill"), std::string::npos) << lines[i];
    }
}

// Rows an older version left embedded yet still marked as waiting for embeddings (their text may have changed since
// their chunks were made) are embedded again; a row without embeddings keeps waiting, an embedded one not waiting
// stays as it is.
TEST_F(MigrationTest, EmbeddedRowsStillMarkedAsWaitingAreEmbeddedAgain) {
    {
        // The current schema is needed here, as the rows below use its needs_embedding column.
        auto pool = open_schema();
        ASSERT_TRUE(pool);
        // The pairs are has_embeddings and needs_embedding: a is embedded yet waiting, b waits
        // without embeddings, c is embedded and done. Only a is in the state the migration has to
        // change.
        run(*pool, "INSERT INTO emails (message_id, received_datetime, has_embeddings, needs_embedding) VALUES "
                   "('a', '2026-01-01T00:00:00Z', 1, 1), ('b', '2026-01-01T00:00:00Z', 0, 1), "
                   "('c', '2026-01-01T00:00:00Z', 1, 0)");
        // Setting the version back makes the steps after 6 due again at the next opening; at 9
        // they would count as done and the rows would stay untouched.
        run(*pool, "PRAGMA user_version = 6");
    }
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    // Each item is the id followed by the two flags, so a goes from 11 to 01 while b and c keep
    // theirs. The inner ORDER BY gives the joined text a fixed order to compare with.
    EXPECT_EQ(text_scalar(*pool, "SELECT group_concat(message_id || has_embeddings || needs_embedding, ' ') FROM "
                                 "(SELECT * FROM emails ORDER BY message_id)"),
              "a01 b01 c10");
    EXPECT_EQ(scalar(*pool, "PRAGMA user_version"), 9);
}

}  // namespace
}  // namespace store_test
