// Step 1 of the schema set-up: indexed local files with their full-text index, the chat and tool-server tables,
// and the visible-files view.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "log/logger.h"
#include "store/bulk_removal.h"
#include "store/files_fts.h"
#include "store/schema.h"
#include "store/schema_steps.h"
#include "store/visible_files_schema.h"
#include "store/sql_identifier.h"

namespace lumora::store {

namespace {

using schema_detail::column_count;
using schema_detail::create_table_statement;
using schema_detail::ensure_fts_table;
using schema_detail::fatal;

const std::vector<std::string_view> files_columns = {
    "id INTEGER PRIMARY KEY",
    "path TEXT UNIQUE NOT NULL",
    "name TEXT NOT NULL",
    "ext TEXT",
    "size_bytes INTEGER",
    "mime TEXT",
    "folder TEXT",
    "onedrive_root TEXT",
    "modified_at INTEGER",
    "created_at INTEGER",
    "hash TEXT",
    "text_excerpt TEXT",
    "excerpt_method TEXT",
    "has_embeddings BOOLEAN DEFAULT 0",
    "indexing_time_ms INTEGER DEFAULT 0",
    "embedding_time_ms INTEGER DEFAULT 0",
};

const std::vector<std::string_view> chat_threads_columns = {
    "id INTEGER PRIMARY KEY",
    "title TEXT NOT NULL",
    "created_at INTEGER NOT NULL",
    "updated_at INTEGER NOT NULL",
    "rag_context TEXT",
    "source TEXT NOT NULL DEFAULT 'user'",
    "scheduled_task_id TEXT",
};

const std::vector<std::string_view> chat_messages_columns = {
    "id INTEGER PRIMARY KEY",
    "thread_id INTEGER NOT NULL",
    "role TEXT NOT NULL",
    "content TEXT NOT NULL",
    "created_at INTEGER NOT NULL",
    "metadata TEXT",
    "FOREIGN KEY(thread_id) REFERENCES chat_threads(id) ON DELETE CASCADE",
};

const std::vector<std::string_view> state_snapshots_columns = {
    "id INTEGER PRIMARY KEY",
    "thread_id INTEGER NOT NULL",
    "snapshot_json TEXT NOT NULL",
    "created_at INTEGER NOT NULL",
    "FOREIGN KEY(thread_id) REFERENCES chat_threads(id) ON DELETE CASCADE",
};

const std::vector<std::string_view> mcp_servers_columns = {
    "id INTEGER PRIMARY KEY",
    "name TEXT NOT NULL UNIQUE",
    "description TEXT",
    "server_type TEXT NOT NULL CHECK(server_type IN ('local', 'docker', 'remote'))",
    "enabled BOOLEAN NOT NULL DEFAULT 1",
    "is_system BOOLEAN NOT NULL DEFAULT 0",
    "chat_contexts TEXT NOT NULL",
    "config_json TEXT",
    "created_at INTEGER NOT NULL",
    "updated_at INTEGER NOT NULL",
};

std::string files_fts_statement(bool if_not_exists) {
    return fmt::format(
        "CREATE VIRTUAL TABLE {}files_fts USING fts5( name, text_excerpt, content='files', content_rowid='id', "
        "tokenize='{}' );",
        if_not_exists ? "IF NOT EXISTS " : "", FTS_TOKENIZER);
}

// Adds a column found missing by pragma_table_info; both steps are fatal.
core::Result<void> add_missing_column(Connection& c, std::string_view table, std::string_view column,
                                      std::string_view alter, std::string_view debug_message) {
    if (TRY(column_count(c, table, column)) == 0) {
        TRY(fatal(c, alter));
        log::debug("database", debug_message);
    }
    return {};
}

}  // namespace

// FTS5 reads and deletes the pages of its indexes through its own statements, by row-id ranges. A count taken
// while an index was small (a first start, a refill just begun) would have those statements scan the whole table
// for every segment a merge removes, long after the index has grown: the page tables are given the size SQLite
// assumes for a table it has no statistics of, and `ANALYZE sqlite_schema` has the planner read them again.
namespace {

core::Result<void> unsample_fts_page_tables(Connection& c) {
    if (TRY(c.fetch_int("SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_stat1')")) ==
        0) {
        return {};
    }
    const auto changed = TRY(c.execute("UPDATE sqlite_stat1 SET stat = '1048576' WHERE idx IS NULL AND stat != '1048576' "
                                       "AND tbl IN (SELECT name || '_data' FROM sqlite_schema WHERE type = 'table' AND "
                                       "sql LIKE 'CREATE VIRTUAL TABLE% USING fts5%')"));
    if (changed.rows_affected > 0) TRY(fatal(c, "ANALYZE sqlite_schema"));
    return {};
}

}  // namespace

namespace {

// One object ANALYZE counts: an index (its entries), or a table with no index over all its rows (its rows, and
// the entries of its partial indexes).
struct AnalysedObject {
    std::string name;
    // Reads what the analysis of the object reads, without the write lock.
    std::vector<std::string> warm_reads;
};

// Every object a whole-database ANALYZE covers: the ordinary tables but SQLite's own (virtual tables are left out
// by ANALYZE itself; their shadow tables are ordinary ones).
core::Result<std::vector<AnalysedObject>> analysed_objects(Connection& c) {
    std::vector<std::string> tables;
    TRY(c.for_each("SELECT name FROM sqlite_schema WHERE type = 'table' AND substr(name, 1, 7) != 'sqlite_' AND "
                   "sql NOT LIKE 'CREATE VIRTUAL TABLE%' ORDER BY name",
                   std::span<const Param>{}, [&](const RowView& row) {
                       tables.emplace_back(row.text(0));
                       return true;
                   }));
    std::vector<AnalysedObject> objects;
    for (const auto& table : tables) {
        struct Index {
            std::string name;
            std::string partial;  // the condition of a partial index, else empty
        };
        std::vector<Index> indexes;
        TRY(c.for_each("SELECT l.name, l.partial, m.sql FROM pragma_index_list(?) l LEFT JOIN sqlite_schema m ON "
                       "m.name = l.name ORDER BY l.name",
                       std::array<Param, 1>{table}, [&](const RowView& row) {
                           Index index{std::string(row.text(0)), {}};
                           if (row.int64(1) != 0) {
                               // The condition follows the last WHERE of the index's own statement.
                               const std::string sql(row.text(2));
                               std::string upper = sql;
                               for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                               const auto at = upper.rfind("WHERE");
                               index.partial = at == std::string::npos ? std::string("0") : sql.substr(at + 5);
                           }
                           indexes.push_back(std::move(index));
                           return true;
                       }));
        const std::string from = sql_identifier(table);
        const auto index_read = [&](const Index& index) {
            return fmt::format("SELECT sum(1) FROM {} INDEXED BY {}{}", from, sql_identifier(index.name),
                               index.partial.empty() ? "" : " WHERE " + index.partial);
        };
        if (std::ranges::any_of(indexes, [](const Index& index) { return index.partial.empty(); })) {
            for (const auto& index : indexes) objects.push_back({index.name, {index_read(index)}});
            continue;
        }
        AnalysedObject whole{table, {fmt::format("SELECT sum(1) FROM {} NOT INDEXED", from)}};
        for (const auto& index : indexes) whole.warm_reads.push_back(index_read(index));
        objects.push_back(std::move(whole));
    }
    return objects;
}

}  // namespace

core::Result<void> update_query_statistics(Connection& c, const BatchPacing& pacing) {
    // ANALYZE counts every entry of every index while it holds the write lock, which takes tens of seconds on a
    // large index not in the page cache. So each object's pages are read first without the lock (a read
    // transaction of its own; a read that fails only leaves the reading to the analysis), and the objects are then
    // analysed a few at a time in short write transactions with the batching pause between them. A sample of each
    // index (as PRAGMA optimize takes) gives the planner the same choices as a full analysis.
    TRY(fatal(c, "PRAGMA analysis_limit = 1000"));
    const auto objects = TRY(analysed_objects(c));
    for (const auto& object : objects) {
        auto reading = TRY(c.begin_read());
        for (const auto& sql : object.warm_reads) {
            if (auto read = c.execute(sql); !read) {
                log::debug("database", fmt::format("Statistics read-ahead skipped ({}): {}", sql, read.error().message()));
            }
        }
    }
    std::size_t next = 0;
    TRY(write_in_timed_batches(
        immediate_transactions(c),
        [&](Connection& tx) -> core::Result<bool> {
            if (next < objects.size()) TRY(tx.execute(fmt::format("ANALYZE {}", sql_identifier(objects[next++].name))));
            return next >= objects.size();
        },
        pacing));
    TRY(unsample_fts_page_tables(c));
    log::info("database", "Query statistics updated with ANALYZE");
    return {};
}

core::Result<void> create_core_tables(Connection& c) {
    TRY(fatal(c, create_table_statement("files", files_columns)));
    // Before any other connection reads the statistics: a database analysed by an earlier version may still hold
    // the small counts.
    TRY(unsample_fts_page_tables(c));

    TRY(ensure_fts_table(c, {.log_module = "database",
                             .name = "files_fts",
                             .create_if_missing = files_fts_statement(true),
                             .create = files_fts_statement(false),
                             .refill = {},
                             .source = "files",
                             .recreate_when_broken = true,
                             .repair_line = "files_fts corrupted, dropping and recreating",
                             .settle = settle_files_fts}));

    TRY(fatal(c, "DROP TABLE IF EXISTS vec_embeddings"));
    TRY(fatal(c, "DROP TABLE IF EXISTS chunks_fts"));
    TRY(fatal(c, "DROP TABLE IF EXISTS embeddings"));
    log::info("database", "Dropped legacy embedding tables (vec_embeddings, chunks_fts, embeddings)");

    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_files_has_embeddings ON files(has_embeddings) WHERE has_embeddings "
                 "IS NOT NULL;"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_files_folder ON files(folder) WHERE folder IS NOT NULL;"));

    TRY(fatal(c, create_table_statement("chat_threads", chat_threads_columns)));
    TRY(add_missing_column(c, "chat_threads", "source",
                           "ALTER TABLE chat_threads ADD COLUMN source TEXT NOT NULL DEFAULT 'user'",
                           "Added 'source' column to chat_threads"));
    TRY(add_missing_column(c, "chat_threads", "scheduled_task_id",
                           "ALTER TABLE chat_threads ADD COLUMN scheduled_task_id TEXT",
                           "Added 'scheduled_task_id' column to chat_threads"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_chat_threads_scheduled_task ON chat_threads(scheduled_task_id)"));

    TRY(fatal(c, create_table_statement("chat_messages", chat_messages_columns)));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_chat_messages_thread ON chat_messages(thread_id, created_at DESC);"));
    TRY(fatal(c, create_table_statement("state_snapshots", state_snapshots_columns)));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_snapshots_thread ON state_snapshots(thread_id, created_at DESC);"));
    TRY(fatal(c, create_table_statement("mcp_servers", mcp_servers_columns)));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_mcp_servers_chat_context ON mcp_servers(chat_contexts, enabled);"));
    log::info("database", "mcp_servers table created (for external/user-configured MCPs only)");

    TRY(add_missing_column(c, "files", "ignored", "ALTER TABLE files ADD COLUMN ignored INTEGER DEFAULT 0",
                           "Added 'ignored' column to files table"));

    TRY(ensure_visible_files_view(c));
    log::info("store", "VisibleIndexedFiles view created/verified successfully");
    log::info("store", "Core tables initialized successfully");
    return {};
}

}  // namespace lumora::store
