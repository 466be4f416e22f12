// Step 4 of the schema set-up: mail folders, messages and the mail synchronisation status row.
#include "log/logger.h"
#include "store/schema_steps.h"

namespace lumora::store {

namespace {

using schema_detail::create_table_statement;
using schema_detail::fatal;
using schema_detail::tolerated;

const std::vector<std::string_view> folders_columns = {
    "id TEXT PRIMARY KEY",
    "display_name TEXT NOT NULL",
    "folder_type TEXT",
    "total_count INTEGER DEFAULT 0",
    "unread_count INTEGER DEFAULT 0",
    "sync_enabled BOOLEAN DEFAULT 0",
    "include_in_rag BOOLEAN DEFAULT 0",
    "last_sync INTEGER",
};

const std::vector<std::string_view> emails_columns = {
    "id INTEGER PRIMARY KEY AUTOINCREMENT",
    "message_id TEXT UNIQUE NOT NULL",
    "subject TEXT",
    "from_name TEXT",
    "from_email TEXT",
    "to_recipients TEXT",
    "cc_recipients TEXT",
    "body_content TEXT",
    "body_preview TEXT",
    "received_datetime TEXT NOT NULL",
    "web_link TEXT",
    "importance TEXT DEFAULT 'normal'",
    "is_read BOOLEAN DEFAULT 0",
    "has_attachments BOOLEAN DEFAULT 0",
    "folder_id TEXT",
    "include_in_rag BOOLEAN DEFAULT 1",
    "last_sync INTEGER",
    "FOREIGN KEY(folder_id) REFERENCES email_folders(id) ON DELETE SET NULL",
};

const std::vector<std::string_view> sync_status_columns = {
    "id INTEGER PRIMARY KEY CHECK (id = 1)",
    "is_syncing BOOLEAN DEFAULT 0",
    "last_sync INTEGER",
    "sync_error TEXT",
    "history_days INTEGER DEFAULT 30",
};

}  // namespace

core::Result<void> create_email_tables(Connection& c) {
    tolerated(c, "DROP TRIGGER IF EXISTS email_embeddings_ai");
    tolerated(c, "DROP TRIGGER IF EXISTS email_embeddings_ad");
    tolerated(c, "DROP TABLE IF EXISTS email_vec_embeddings");
    tolerated(c, "DROP TABLE IF EXISTS email_embeddings_fts");
    tolerated(c, "DROP INDEX IF EXISTS idx_email_embeddings_message");
    tolerated(c, "DROP TABLE IF EXISTS email_embeddings");

    TRY(fatal(c, create_table_statement("email_folders", folders_columns)));
    TRY(fatal(c, create_table_statement("emails", emails_columns)));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_emails_message_id ON emails(message_id);"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_emails_received ON emails(received_datetime DESC);"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_emails_folder ON emails(folder_id);"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_emails_from ON emails(from_email);"));
    TRY(fatal(c, create_table_statement("email_sync_status", sync_status_columns)));
    TRY(fatal(c, "INSERT OR IGNORE INTO email_sync_status (id, is_syncing, history_days) VALUES (1, 0, 30);"));

    // No presence check: from the second start on these fail with "duplicate column", which is harmless.
    tolerated(c, "ALTER TABLE email_sync_status ADD COLUMN sync_interval_minutes INTEGER DEFAULT 0");
    tolerated(c, "ALTER TABLE emails ADD COLUMN has_embeddings INTEGER DEFAULT 0");
    // Where a synchronisation that stopped at its bound left off in the folder, and down to which time older mails
    // were stored already.
    tolerated(c, "ALTER TABLE email_folders ADD COLUMN read_back_before TEXT");
    tolerated(c, "ALTER TABLE email_folders ADD COLUMN read_back_until TEXT");
    tolerated(c, "ALTER TABLE emails ADD COLUMN needs_embedding INTEGER DEFAULT 1");
    tolerated(c, "ALTER TABLE emails ADD COLUMN embedding_content TEXT");
    tolerated(c, "ALTER TABLE emails ADD COLUMN deleted_locally INTEGER DEFAULT 0");
    tolerated(c, "ALTER TABLE emails ADD COLUMN ignored INTEGER DEFAULT 0");
    tolerated(c, "ALTER TABLE emails ADD COLUMN sync_state TEXT DEFAULT 'synced'");
    // The message's change marker as last stored; NULL on rows stored before it was kept (fetched again once).
    tolerated(c, "ALTER TABLE emails ADD COLUMN change_key TEXT");
    // Turning synchronised mail folders on is a one-time migration (run_one_time_migrations): a folder the user
    // turns off stays off.
    log::info("store", "Microsoft Email tables and indexes created successfully");
    return {};
}

}  // namespace lumora::store
