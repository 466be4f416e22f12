// The schema set-up on a fresh database file and on a second start, the constraints of the working-state tables and
// the column additions.
#include <gtest/gtest.h>

#include "store/db_error.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::SourceType;

// Runs one query and returns its "name" column in the order the rows arrive. The query must
// therefore yield a column called name, aliased if need be, and carry its own ORDER BY whenever
// more than one row is expected, because the callers compare the result with a fixed list element
// by element.
std::vector<std::string> names(DbPool& pool, std::string_view sql) {
    auto c = pool.acquire().value();
    std::vector<std::string> out;
    const auto rows = c->fetch_all(sql).value();
    for (const auto& row : rows) {
        out.push_back(row.get<std::string>("name").value());
    }
    return out;
}

std::vector<std::string> columns(DbPool& pool, std::string_view table) {
    auto c = pool.acquire().value();
    std::vector<std::string> out;
    const auto rows = c->fetch_all("SELECT name FROM pragma_table_info(?)", {table}).value();
    for (const auto& row : rows) {
        out.push_back(row.get<std::string>("name").value());
    }
    return out;
}

// Flattens sqlite_master into one string per object, so that two states of the schema can be
// compared with a single equality. The text includes the CREATE statement, so a changed column or
// trigger body shows up as well as a missing object.
std::vector<std::string> schema_dump(DbPool& pool) {
    auto c = pool.acquire().value();
    std::vector<std::string> out;
    // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have a NULL sql, and joining
    // NULL with || would turn the whole entry into NULL, hence the COALESCE. The statistics tables
    // are left out because they hold what ANALYZE gathers and are no part of the schema. Sorting
    // by type and name makes the dump independent of the order of creation.
    const auto rows = c->fetch_all("SELECT type || ' ' || name || ' ' || COALESCE(sql, '') AS entry FROM "
                                   "sqlite_master WHERE name NOT LIKE 'sqlite_stat%' ORDER BY type, name")
                          .value();
    for (const auto& row : rows) {
        out.push_back(row.get<std::string>("entry").value());
    }
    return out;
}

// Compares complete lists, not mere membership, so an object too many fails the test just as a
// missing one does. Whoever adds a table, index, view or trigger to the set-up has to enter it
// here too.
TEST_F(StoreTest, AFreshDatabaseGetsEveryTableIndexAndTheView) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    // The entries stand in SQLite's default byte order, which is what ORDER BY name gives. The
    // underscore sorts before lower-case letters, so email_sync_status comes before emails. A new
    // entry must go in its sorted place or the comparison fails.
    const std::vector<std::string> tables = {
        "chat_messages", "chat_threads", "email_folders", "email_sync_status", "emails", "files", "files_fts",
        "graph_cache", "mcp_servers", "onenote_notebooks", "onenote_pages", "onenote_pages_fts", "onenote_sections",
        "scheduled_tasks", "scheduler_state", "state_snapshots", "sync_history", "sync_metadata", "teams_channels",
        "teams_chat_members", "teams_chats", "teams_groups", "teams_messages", "unified_chunks_changes",
        "unified_chunks_cjk", "unified_chunks_fts", "unified_chunks_head_terms", "unified_chunks_heads",
        "unified_chunks_heads_state", "unified_chunks_write_counts", "unified_embeddings", "unified_vec_embeddings", "unified_vec_signs",
        "unified_vec_signs_centre", "user_photos", "visible_files_filter", "visible_files_filter_extensions",
        "visible_files_filter_folders", "visible_files_filter_unreached",
    };
    // GLOB takes an underscore literally, whereas LIKE would treat it as a wildcard. The patterns
    // hide the shadow tables that the virtual tables bring along but keep the virtual tables
    // themselves: files_fts_data matches '*_fts_*', while files_fts has nothing after fts and
    // stays in the list. The last pattern drops SQLite's own tables such as sqlite_sequence.
    const auto present = names(*pool, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT GLOB "
                                      "'*_fts_*' AND name NOT GLOB 'unified_vec_embeddings_*' AND name NOT GLOB "
                                      "'unified_chunks_cjk_*' AND name NOT GLOB 'sqlite_*' ORDER BY name");
    EXPECT_EQ(present, tables);
    const std::vector<std::string> indexes = {
        "idx_chat_messages_thread", "idx_chat_threads_scheduled_task", "idx_emails_folder",
        "idx_emails_folder_received", "idx_emails_from", "idx_emails_message_id", "idx_emails_received",
        "idx_emails_received_id", "idx_files_folder", "idx_files_has_embeddings",
        "idx_graph_cache_expires", "idx_graph_cache_namespace", "idx_mcp_servers_chat_context",
        "idx_onenote_pages_has_embeddings", "idx_onenote_pages_notebook", "idx_onenote_pages_section",
        "idx_onenote_sections_notebook", "idx_snapshots_thread", "idx_sync_history_integration",
        "idx_teams_channels_team", "idx_teams_chat_members_chat", "idx_teams_messages_created",
        "idx_teams_messages_source", "idx_unified_embeddings_local_id", "idx_unified_embeddings_source",
    };
    // The prefix keeps out the sqlite_autoindex entries that SQLite creates for UNIQUE and PRIMARY
    // KEY constraints, so the list holds just the indexes with a name chosen by the schema.
    EXPECT_EQ(names(*pool, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
              indexes);
    EXPECT_EQ(names(*pool, "SELECT name FROM sqlite_master WHERE type = 'view'"),
              std::vector<std::string>{"VisibleIndexedFiles"});
    // The files' keyword index follows its rows through triggers; the others count the keyword rows written and
    // removed, so that a writer that did not note its rows is caught.
    EXPECT_EQ(names(*pool, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              (std::vector<std::string>{"files_fts_after_delete", "files_fts_after_insert", "files_fts_after_update",
                                        "unified_chunks_fts_count_removed", "unified_chunks_fts_count_rewritten",
                                        "unified_chunks_fts_count_written"}));

    // The expected defaults all stand in the WHERE clause, so a result of 1 proves both that the
    // row exists and that each value is right. The unfiltered count that follows proves there is
    // no further row beside it.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM email_sync_status WHERE id = 1 AND is_syncing = 0 AND last_sync IS "
                            "NULL AND sync_error IS NULL AND history_days = 30 AND sync_interval_minutes = 0"),
              1);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM email_sync_status"), 1);
    // The unified tables are created after the calendar clean-up, which finds nothing to remove on a fresh file.
    EXPECT_EQ(count_log_lines({"WARN", "legacy calendar cleanup skipped"}), 0u);
    EXPECT_EQ(count_log_lines({"All database tables initialized successfully"}), 1u);
    EXPECT_EQ(count_log_lines({"Backfill"}), 0u);
}

// Checks the order of the columns as well as their names. ALTER TABLE ADD COLUMN appends, so the
// tail of each list also pins the order in which late columns are added; swapping two additions
// would fail here although the set of names stays the same.
TEST_F(StoreTest, TablesThatGainColumnsEndWithTheirFinalShape) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    struct Shape {
        std::string_view table;
        std::vector<std::string> columns;
    };
    // The lists describe the state after open_schema alone. Columns that ensure_pipeline_schema
    // adds later, such as needs_embedding on files, must not appear here;
    // PipelineSchemaAddsTheIndexingColumnsAndTheOneDriveTable checks those.
    const Shape shapes[] = {
        {"files",
         {"id", "path", "name", "ext", "size_bytes", "mime", "folder", "onedrive_root", "modified_at", "created_at",
          "hash", "text_excerpt", "excerpt_method", "has_embeddings", "indexing_time_ms", "embedding_time_ms",
          "ignored"}},
        {"emails",
         {"id", "message_id", "subject", "from_name", "from_email", "to_recipients", "cc_recipients", "body_content",
          "body_preview", "received_datetime", "web_link", "importance", "is_read", "has_attachments", "folder_id",
          "include_in_rag", "last_sync", "has_embeddings", "needs_embedding", "embedding_content", "deleted_locally",
          "ignored", "sync_state", "change_key", "remote_id", "remote_modified_at", "local_modified_at", "deleted_at"}},
        {"teams_messages",
         {"id", "source_type", "source_id", "team_id", "from_user_id", "from_user_name", "body_content",
          "body_preview", "created_date_time", "last_modified_date_time", "web_url", "has_attachments", "importance",
          "rag_indexed_at", "remote_id", "sync_state", "remote_modified_at", "deleted_at", "deleted_locally",
          "needs_embedding"}},
        {"teams_chats",
         {"id", "chat_type", "topic", "web_url", "created_date_time", "last_updated_date_time", "include_in_rag",
          "last_sync", "last_message_sync", "read_back_before", "read_back_until", "remote_id", "sync_state",
          "remote_modified_at", "deleted_at"}},
        {"chat_threads", {"id", "title", "created_at", "updated_at", "rag_context", "source", "scheduled_task_id"}},
    };
    for (const auto& shape : shapes) {
        EXPECT_EQ(columns(*pool, shape.table), shape.columns) << shape.table;
    }
    // One DEBUG line per column the synchronisation step added.
    EXPECT_EQ(count_log_lines({"schema_sync", "Added column emails."}), 4u);
    EXPECT_EQ(count_log_lines({"schema_sync", "Added column teams_messages."}), 6u);
    EXPECT_EQ(count_log_lines({"schema_sync", "Added column teams_chats."}), 4u);
}

TEST_F(StoreTest, ASecondStartChangesNothing) {
    // Declared outside the block so that the dump outlives the first pool. The block ends that
    // local pool before the second open_schema, so the second start works from what the database
    // file holds.
    std::vector<std::string> first;
    {
        auto pool = open_schema();
        ASSERT_TRUE(pool);
        first = schema_dump(*pool);
    }
    // The log keeps the lines of both starts, and the first one rightly reports added columns.
    // Remembering its length lets the loop below look at the second start alone.
    const auto lines_after_first = log_lines().size();
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    EXPECT_EQ(schema_dump(*pool), first);
    // user_version is an integer that SQLite stores in the database file for the application's
    // use. A schema change that raises it has to change this expectation too.
    EXPECT_EQ(scalar(*pool, "PRAGMA user_version"), 9);
    const auto lines = log_lines();
    // Begins at the first line of the second start and searches each line for the words that
    // betray work being done again or a warning. A second start that logs nothing passes without
    // entering the loop.
    for (std::size_t i = lines_after_first; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("Added"), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("Migrating"), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("WARN"), std::string::npos) << lines[i];
    }
}

// The set-up runs over existing rows at each start. This test stores switches that are turned off,
// starts again and expects them to be still off, which fails if a set-up step rewrites the rows or
// puts the switches back on.
TEST_F(StoreTest, UserChoicesSurviveARestart) {
    {
        auto pool = open_schema();
        ASSERT_TRUE(pool);
        // The group has to exist before the channel is inserted, because team_id of the channel
        // refers to it.
        run(*pool, "INSERT INTO teams_groups (id, display_name) VALUES ('g', 'Team')");
        run(*pool, "INSERT INTO teams_channels (id, team_id, display_name, include_in_rag) VALUES ('c', 'g', 'C', 0)");
        run(*pool, "INSERT INTO teams_chats (id, chat_type, include_in_rag) VALUES ('t', 'oneOnOne', 0)");
        run(*pool, "INSERT INTO email_folders (id, display_name, sync_enabled, include_in_rag, last_sync) VALUES "
                   "('f', 'Inbox', 0, 0, 1700000000)");
    }
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    EXPECT_EQ(scalar(*pool, "SELECT include_in_rag FROM teams_channels WHERE id = 'c'"), 0);
    EXPECT_EQ(scalar(*pool, "SELECT include_in_rag FROM teams_chats WHERE id = 't'"), 0);
    // Both switches are 0 or 1, so their sum is 0 only when neither was turned back on.
    EXPECT_EQ(scalar(*pool, "SELECT sync_enabled + include_in_rag FROM email_folders WHERE id = 'f'"), 0);
}

// Runs its statements in sequence on one database, so a case may depend on the rows of an earlier
// one. Refused statements are checked for the kind of error as well, which tells a working
// constraint from a mistyped statement.
TEST_F(StoreTest, WorkingStateTablesEnforceTheirConstraintsAndDefaults) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    struct Case {
        std::string_view sql;
        bool accepted;
    };
    // Several statements name no columns, so they also break when the table gains or loses one.
    // The integration names are matched exactly: 'onedrive' is accepted and 'one_drive' is not.
    // scheduler_state admits only id 1 of the two tried, so its second case has to use INSERT OR
    // REPLACE; a plain INSERT would collide with the row of the case before.
    const Case cases[] = {
        {"INSERT INTO sync_metadata VALUES ('email', '{}', 'now')", true},
        {"INSERT INTO sync_metadata VALUES ('calendar', '{}', 'now')", true},
        {"INSERT INTO sync_metadata VALUES ('teams', '{}', 'now')", true},
        {"INSERT INTO sync_metadata VALUES ('onenote', '{}', 'now')", true},
        {"INSERT INTO sync_metadata VALUES ('onedrive', '{}', 'now')", true},
        {"INSERT INTO sync_metadata VALUES ('files', '{}', 'now')", true},
        {"INSERT INTO sync_metadata VALUES ('one_drive', '{}', 'now')", false},
        {"INSERT INTO sync_history (integration, started_at, status) VALUES ('email', 'x', 'completed')", true},
        {"INSERT INTO sync_history (integration, started_at, status) VALUES ('email', 'x', 'running')", false},
        {"INSERT INTO scheduler_state VALUES (1, '{}', 'now')", true},
        {"INSERT OR REPLACE INTO scheduler_state VALUES (1, '{\"a\":1}', 'later')", true},
        {"INSERT INTO scheduler_state VALUES (2, '{}', 'now')", false},
        {"INSERT INTO mcp_servers (name, server_type, chat_contexts, created_at, updated_at) VALUES ('a', 'local', "
         "'[]', 1, 1)",
         true},
        {"INSERT INTO mcp_servers (name, server_type, chat_contexts, created_at, updated_at) VALUES ('b', 'cloud', "
         "'[]', 1, 1)",
         false},
        {"INSERT INTO scheduled_tasks (id, schedule_expr, prompt, next_run, created_at) VALUES ('s', '* * * * *', "
         "'p', 'n', 'c')",
         true},
        {"INSERT INTO chat_threads (title, created_at, updated_at) VALUES ('t', 1, 1)", true},
    };
    auto c = pool->acquire().value();
    for (const auto& item : cases) {
        auto result = c->execute(item.sql);
        // The comparison covers both directions: a refused statement that was expected to work and
        // an accepted one that was not.
        EXPECT_EQ(result.has_value(), item.accepted) << item.sql;
        // EXPECT_EQ does not stop the test, so a statement that wrongly succeeded still gets here.
        // It has no error to read, hence the second half of the condition.
        if (!item.accepted && !result) {
            EXPECT_TRUE(result.error().is(lumora::store::DbErrorCode::Constraint)) << result.error().message();
        }
    }
    // Finding the text of the second write shows that REPLACE took effect on the row with id 1.
    EXPECT_EQ(c->fetch_int("SELECT COUNT(*) FROM scheduler_state WHERE state_json = '{\"a\":1}'").value(), 1);
    // The INSERT above named just id, schedule_expr, prompt, next_run and created_at. The three
    // values tested here can only come from the column defaults, and the same holds for source in
    // chat_threads below.
    EXPECT_EQ(c->fetch_int("SELECT COUNT(*) FROM scheduled_tasks WHERE schedule_tz = 'America/Mexico_City' AND "
                           "enabled = 1 AND consecutive_errors = 0")
                  .value(),
              1);
    EXPECT_EQ(c->fetch_int("SELECT COUNT(*) FROM chat_threads WHERE source = 'user'").value(), 1);
}

// Distinguishes two outcomes of deleting a parent: dependent rows vanish with it, or they stay and
// lose their link. SQLite carries out these foreign key actions only on a connection with
// foreign_keys switched on, so the test also fails if the pool hands out connections without it.
TEST_F(StoreTest, DeletingAParentCascadesOrDetachesItsChildren) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    // The order is essential. Each parent is inserted before the rows that refer to it, and the
    // deletions come last and name parents only, so whatever disappears from a child table was
    // removed by its foreign key.
    for (std::string_view sql : {
             "INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time) VALUES "
             "('n', 'N', 'x', 'x')",
             "INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, last_modified_date_time) "
             "VALUES ('s', 'n', 'S', 'x', 'x')",
             "INSERT INTO onenote_pages (id, section_id, notebook_id, title, created_date_time, "
             "last_modified_date_time) VALUES ('p', 's', 'n', 'P', 'x', 'x')",
             "INSERT INTO teams_groups (id, display_name) VALUES ('g', 'G')",
             "INSERT INTO teams_channels (id, team_id, display_name) VALUES ('c', 'g', 'C')",
             "INSERT INTO teams_messages (id, source_type, source_id, team_id, created_date_time) VALUES ('m', "
             "'channel', 'c', 'g', 'x')",
             "INSERT INTO teams_chats (id, chat_type) VALUES ('t', 'group')",
             "INSERT INTO teams_chat_members (chat_id, display_name) VALUES ('t', 'Ana')",
             "INSERT INTO email_folders (id, display_name) VALUES ('f', 'Inbox')",
             "INSERT INTO emails (message_id, received_datetime, folder_id) VALUES ('e', 'x', 'f')",
             "INSERT INTO chat_threads (id, title, created_at, updated_at) VALUES (7, 't', 1, 1)",
             "INSERT INTO chat_messages (thread_id, role, content, created_at) VALUES (7, 'user', 'hola', 1)",
             "INSERT INTO state_snapshots (thread_id, snapshot_json, created_at) VALUES (7, '{}', 1)",
             "DELETE FROM onenote_notebooks", "DELETE FROM teams_groups", "DELETE FROM teams_chats",
             "DELETE FROM email_folders", "DELETE FROM chat_threads"}) {
        run(*pool, sql);
    }
    // Counts cannot be negative, so a sum of 0 means that both tables are empty. The page refers
    // to the section and the notebook, both of which are gone by now.
    EXPECT_EQ(
        scalar(*pool, "SELECT COUNT(*) FROM onenote_sections") + scalar(*pool, "SELECT COUNT(*) FROM onenote_pages"),
        0);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM teams_channels"), 0);
    // A count of 1 proves two things at once: the message was kept and its team_id was cleared. It
    // stays even though its source_id names the deleted channel, so source_id does not tie a
    // message to the life of a channel. The e-mail checked below is likewise kept without its
    // folder.
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM teams_messages WHERE team_id IS NULL"), 1);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM teams_chat_members"), 0);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM emails WHERE folder_id IS NULL"), 1);
    EXPECT_EQ(
        scalar(*pool, "SELECT COUNT(*) FROM chat_messages") + scalar(*pool, "SELECT COUNT(*) FROM state_snapshots"), 0);
}

// Covers the three outcomes of add_column_if_missing: the column is added, there is nothing to do,
// or the arguments are refused. The first two both count as success and differ only in the log
// line.
TEST_F(StoreTest, AddColumnIfMissingAddsOnceAndRefusesForeignNames) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    using lumora::store::add_column_if_missing;
    EXPECT_TRUE(add_column_if_missing(*pool, "graph_cache", "etag", "TEXT DEFAULT NULL"));
    // The same call again must succeed without altering the table; the single log line shows that
    // only one of the two calls added anything.
    EXPECT_TRUE(add_column_if_missing(*pool, "graph_cache", "etag", "TEXT DEFAULT NULL"));
    EXPECT_EQ(count_log_lines({"Added column graph_cache.etag"}), 1u);
    // A schema table that does not exist in this file: the ALTER fails with "no such table", which is success.
    EXPECT_TRUE(add_column_if_missing(*pool, "onedrive_files", "x", "TEXT"));
    EXPECT_EQ(count_log_lines({"Added column onedrive_files.x"}), 0u);

    struct Refused {
        std::string_view table, column, definition;
    };
    // SQL cannot bind identifiers or column definitions as parameters, so they have to be checked
    // before they become part of a statement. Each row has one bad argument: the table name in the
    // first two, the column name in the third and the definition in the last two. An unknown table
    // is refused, unlike onedrive_files above, which is a known name without a table yet.
    const Refused refused[] = {
        {"files; DROP TABLE files", "x", "TEXT"},
        {"not_a_table", "x", "TEXT"},
        {"files", "x y", "TEXT"},
        {"files", "x", "TEXT; DROP TABLE files"},
        {"files", "x", "TEXT DEFAULT (random())"},
    };
    for (const auto& r : refused) {
        auto result = add_column_if_missing(*pool, r.table, r.column, r.definition);
        // ASSERT rather than EXPECT, because the next line reads the error, which a successful
        // result does not have. InvalidArgument shows that the call was turned down for its
        // arguments and not by a failing SQL statement.
        ASSERT_FALSE(result) << r.table << " " << r.column << " " << r.definition;
        EXPECT_TRUE(result.error().is(lumora::store::DbErrorCode::InvalidArgument));
    }
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'files'"), 1);
}

// ensure_pipeline_schema builds on the tables from open_schema, so it has to run after it. It
// creates onedrive_files and appends the columns the indexing needs to tables that exist already.
TEST_F(StoreTest, PipelineSchemaAddsTheIndexingColumnsAndTheOneDriveTable) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    ASSERT_TRUE(lumora::store::ensure_pipeline_schema(*pool));
    ASSERT_TRUE(lumora::store::ensure_pipeline_schema(*pool));  // idempotent
    EXPECT_EQ(columns(*pool, "onedrive_files"),
              (std::vector<std::string>{"remote_id", "name", "remote_path", "size_bytes", "mime_type",
                                        "parent_folder_id", "web_url", "modified_at", "text_excerpt", "excerpt_method",
                                        "has_embeddings", "created_at", "updated_at", "needs_embedding",
                                        "embedding_content", "deleted_locally", "ignored", "sync_state"}));
    const auto files = columns(*pool, "files");
    // Only the tail is compared, since the earlier columns are covered by the shape test. Stepping
    // back six from the end is in range because files has 17 columns before this step; the same
    // goes for the five of teams_chats below.
    EXPECT_EQ(std::vector<std::string>(files.end() - 6, files.end()),
              (std::vector<std::string>{"needs_embedding", "embedding_content", "deleted_locally", "sync_state",
                                        "embedding_error", "deleted_at"}));
    const auto chats = columns(*pool, "teams_chats");
    EXPECT_EQ(std::vector<std::string>(chats.end() - 5, chats.end()),
              (std::vector<std::string>{"embedding_content", "needs_embedding", "has_embeddings", "deleted_locally",
                                        "ignored"}));
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_onedrive_files_parent'"), 1);

    // A missing table is an error here, in contrast to add_column_if_missing, which reports
    // success for it. No calendar table exists in this schema, so SQLite's message has to reach
    // the caller.
    auto calendar = lumora::store::ensure_indexer_columns(*pool, SourceType::Calendar);
    ASSERT_FALSE(calendar);
    EXPECT_NE(calendar.error().message().find("no such table"), std::string::npos);
}

// Inserts one file per situation, runs ensure_indexer_columns over them and compares the flag and
// the reason afterwards. The pipeline schema must come first, because the INSERT names
// needs_embedding and embedding_error, which files lacks without it.
TEST_F(StoreTest, LocalFileIndexingColumnsSettleFilesThatCanNeverBeEmbedded) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    ASSERT_TRUE(lumora::store::ensure_pipeline_schema(*pool));
    struct FileCase {
        std::string_view path, ext;
        std::optional<std::string_view> excerpt, method, error;
        int needs;
        int expected_needs;
        std::optional<std::string_view> expected_error;
    };
    // The upper-case PDF with text stays pending, while the zip and the text file without an
    // excerpt drop from 1 to 0 and get no reason. The excerpt method supplies a reason only where
    // nothing is pending and none is recorded: scan.pdf gets one, pending.pdf and kept.pdf are
    // left as they are. In the last three rows the text after "error:" is appended to "Extraction
    // failed", provided something other than blanks follows the colon.
    const FileCase rows[] = {
        {"/a/report.PDF", "PDF", "texto", std::nullopt, std::nullopt, 1, 1, std::nullopt},
        {"/a/archive.zip", "zip", "texto", std::nullopt, std::nullopt, 1, 0, std::nullopt},
        {"/a/empty.txt", "txt", std::nullopt, std::nullopt, std::nullopt, 1, 0, std::nullopt},
        {"/a/scan.pdf", "pdf", "x", "pdf-image-only", std::nullopt, 0, 0,
         "PDF contains only images (no extractable text)"},
        {"/a/photo.png", "png", "x", "vision_error", std::nullopt, 0, 0, "Image processing failed"},
        {"/a/kept.pdf", "pdf", "x", "pdf-image-only", "earlier reason", 0, 0, "earlier reason"},
        {"/a/pending.pdf", "pdf", "x", "pdf-image-only", std::nullopt, 1, 1, std::nullopt},
        // Stored before failures kept their reason: they get it back.
        {"/a/big.html", "html", std::nullopt, "error: El archivo es demasiado grande para leerlo", "Extraction failed",
         0, 0, "Extraction failed: El archivo es demasiado grande para leerlo"},
        {"/a/odd.txt", "txt", std::nullopt, "error:  ", "Extraction failed", 0, 0, "Extraction failed"},
        {"/a/plain.txt", "txt", std::nullopt, "error", "Extraction failed", 0, 0, "Extraction failed"},
    };
    for (const auto& r : rows) {
        // The connection belongs to one turn of the loop, so this test holds none when
        // ensure_indexer_columns asks the pool for its own.
        auto c = pool->acquire().value();
        ASSERT_TRUE(c->execute("INSERT INTO files (path, name, ext, text_excerpt, excerpt_method, embedding_error, "
                               "needs_embedding) VALUES (?, ?, ?, ?, ?, ?, ?)",
                               {r.path, r.path, r.ext, r.excerpt, r.method, r.error, r.needs}));
    }
    // Has to run after the inserts, since it is the rows already stored that it settles.
    ASSERT_TRUE(lumora::store::ensure_indexer_columns(*pool, SourceType::LocalFile));
    auto c = pool->acquire().value();
    for (const auto& r : rows) {
        const auto row =
            c->fetch_one("SELECT needs_embedding, embedding_error FROM files WHERE path = ?", {r.path}).value();
        EXPECT_EQ(row.get<std::int64_t>("needs_embedding").value(), r.expected_needs) << r.path;
        // Reading into an optional keeps NULL, meaning no reason, apart from a stored text.
        const auto error = row.get<std::optional<std::string>>("embedding_error").value();
        EXPECT_EQ(error, r.expected_error ? std::optional<std::string>(*r.expected_error) : std::nullopt) << r.path;
    }
}

}  // namespace
}  // namespace store_test

namespace store_test {
namespace {

// A full-text table whose creation fails (its shadow table is already taken by a plain table): files_fts and
// unified_chunks_fts are dropped and created once more, which fails the same way; onenote_pages_fts gets no second
// attempt. Either way the set-up ends with the SQL error naming the shadow table, and later steps do not run.
TEST_F(StoreTest, AFullTextTableThatCannotBeCreatedFailsTheSetUp) {
    // One planted table and the effects expected of it. The fields say how the message begins, how
    // often the files_fts repair is logged and which table must then be absent.
    struct Case {
        std::string_view shadow;
        std::string_view message_start;
        std::size_t repair_lines;
        std::string_view later_table;  // created by a later step; empty when the failing step is the last
    };
    // The repair count looks for the files_fts line alone, which is why the unified_chunks_fts
    // case expects 0 although that table gets a second attempt too.
    const Case cases[] = {
        {"files_fts_data", "", 1, "onenote_notebooks"},
        {"onenote_pages_fts_data", "", 0, "teams_groups"},
        {"unified_chunks_fts_data", "Failed to initialize unified_embeddings: Database error: ", 0, ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.shadow);
        // Each case has its own directory, so a planted table cannot disturb the next one. It is
        // declared before the pools and therefore destroyed after them, when the database is no
        // longer in use by this test.
        testing_support::TempDir dir{"lumora-store-fts"};
        // The local variable hides the member function of the same name from its own initialiser
        // onwards, so the call needs this->.
        auto options = this->options();
        options.database_file = dir.path() / "lumora.db";
        {
            // Opening the pool does not set up the schema, which leaves room to plant the table
            // first. FTS5 stores its data in tables named after the full-text table, so an
            // existing files_fts_data makes the creation of files_fts fail.
            auto pool = DbPool::open(options);
            ASSERT_TRUE(pool) << pool.error().message();
            run(**pool, fmt::format("CREATE TABLE {} (x)", item.shadow));
        }
        // The log runs on over all cases; the difference between the counts before and after
        // belongs to this case alone.
        const auto before = count_log_lines({"files_fts corrupted, dropping and recreating"});
        auto pool = DbPool::open(options);
        ASSERT_TRUE(pool) << pool.error().message();
        auto result = lumora::store::initialize_schema(**pool);
        ASSERT_FALSE(result);
        const auto& message = result.error().message();
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // test for a prefix.
        EXPECT_EQ(message.rfind(item.message_start, 0), 0u) << message;
        EXPECT_NE(message.find(item.shadow), std::string::npos) << message;
        EXPECT_EQ(count_log_lines({"files_fts corrupted, dropping and recreating"}) - before, item.repair_lines);
        if (!item.later_table.empty()) {
            // The named table is created by a step after the failing one, so its absence shows
            // that the set-up stopped there instead of carrying on.
            EXPECT_EQ(scalar(**pool, fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE name = '{}'",
                                                 item.later_table)),
                      0);
        }
    }
}

}  // namespace
}  // namespace store_test
