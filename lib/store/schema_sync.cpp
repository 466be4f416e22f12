// Step 5 of the schema set-up: per-integration synchronisation state, the history of synchronisation runs and the
// synchronisation columns of the mail and Teams tables.
#include "log/logger.h"
#include "store/schema.h"
#include "store/schema_steps.h"
#include "store/sync_tables.h"

namespace lumora::store {

namespace {

using schema_detail::create_table_statement;
using schema_detail::fatal;

// The CHECK admits three final statuses, so a run still in progress cannot be recorded under a
// status of its own. NOT NULL is needed beside it because a CHECK passes when its value is NULL.
const std::vector<std::string_view> sync_history_columns = {
    "id INTEGER PRIMARY KEY AUTOINCREMENT",
    "integration TEXT NOT NULL",
    "started_at TEXT NOT NULL",
    "completed_at TEXT",
    "status TEXT NOT NULL",
    "items_created INTEGER DEFAULT 0",
    "items_updated INTEGER DEFAULT 0",
    "items_deleted INTEGER DEFAULT 0",
    "items_failed INTEGER DEFAULT 0",
    "duration_ms INTEGER",
    "error_summary TEXT",
    "CHECK (status IN ('completed', 'failed', 'cancelled'))",
};

struct SyncColumn {
    std::string_view table;
    std::string_view column;
    std::string_view definition;
};

// Rows that exist when a column is added read its default: an older email counts as 'synced' with
// needs_embedding 1, while remote_id is NULL. SQLite accepts only constant defaults for columns
// added to a filled table.
constexpr SyncColumn sync_columns[] = {
    {"emails", "remote_id", "TEXT"},
    {"emails", "sync_state", "TEXT DEFAULT 'synced'"},
    {"emails", "remote_modified_at", "TEXT"},
    {"emails", "local_modified_at", "TEXT"},
    {"emails", "deleted_at", "TEXT"},
    {"emails", "deleted_locally", "INTEGER DEFAULT 0"},
    {"emails", "ignored", "INTEGER DEFAULT 0"},
    {"emails", "needs_embedding", "INTEGER DEFAULT 1"},
    {"teams_messages", "remote_id", "TEXT"},
    {"teams_messages", "sync_state", "TEXT DEFAULT 'synced'"},
    {"teams_messages", "remote_modified_at", "TEXT"},
    {"teams_messages", "deleted_at", "TEXT"},
    {"teams_messages", "deleted_locally", "INTEGER DEFAULT 0"},
    {"teams_messages", "needs_embedding", "INTEGER DEFAULT 1"},
    {"teams_chats", "remote_id", "TEXT"},
    {"teams_chats", "sync_state", "TEXT DEFAULT 'synced'"},
    {"teams_chats", "remote_modified_at", "TEXT"},
    {"teams_chats", "deleted_at", "TEXT"},
};

}  // namespace

// The table name is a parameter so that the same definition can be created under another name; the
// integration key allows one state row each.
std::string schema_detail::sync_metadata_statement(std::string_view table) {
    return create_table_statement(table, {"integration TEXT PRIMARY KEY", "state_json TEXT NOT NULL",
                                          "updated_at TEXT NOT NULL", sync_metadata_check});
}

// The emails, teams_messages and teams_chats tables must exist by now, so this runs after the
// steps that create them. The first failure ends the loop; a repeated call passes over columns
// already present.
core::Result<void> migrate_sync_columns(Connection& c) {
    for (const auto& added : sync_columns) {
        TRY(add_column_if_missing(c, added.table, added.column, added.definition));
    }
    return {};
}

core::Result<void> create_sync_tables(Connection& c) {
    TRY(fatal(c, schema_detail::sync_metadata_statement("sync_metadata")));
    TRY(fatal(c, create_table_statement("sync_history", sync_history_columns)));
    // Equality on integration followed by started_at descending lets the latest runs of one
    // integration be read without a sort.
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_sync_history_integration\n"
                 "            ON sync_history(integration, started_at DESC);"));
    TRY(migrate_sync_columns(c));
    log::info("database", "Sync System v2 tables initialized successfully");
    return {};
}

}  // namespace lumora::store
