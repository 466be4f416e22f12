// Step 3 of the schema set-up: Teams teams, channels, chats, chat members, messages and cached user photos.
#include "log/logger.h"
#include "store/schema_steps.h"

namespace lumora::store {

namespace {

using schema_detail::create_table_statement;
using schema_detail::fatal;
using schema_detail::tolerated;

const std::vector<std::string_view> groups_columns = {
    "id TEXT PRIMARY KEY",
    "display_name TEXT NOT NULL",
    "description TEXT",
    "web_url TEXT",
    "created_date_time TEXT",
    "include_in_rag BOOLEAN DEFAULT 0",
    "last_sync INTEGER",
};

const std::vector<std::string_view> channels_columns = {
    "id TEXT PRIMARY KEY",
    "team_id TEXT NOT NULL",
    "display_name TEXT NOT NULL",
    "description TEXT",
    "web_url TEXT",
    "include_in_rag BOOLEAN DEFAULT 0",
    "last_sync INTEGER",
    "FOREIGN KEY(team_id) REFERENCES teams_groups(id) ON DELETE CASCADE",
};

const std::vector<std::string_view> chats_columns = {
    "id TEXT PRIMARY KEY",
    "chat_type TEXT NOT NULL",
    "topic TEXT",
    "web_url TEXT",
    "created_date_time TEXT",
    "last_updated_date_time TEXT",
    "include_in_rag BOOLEAN DEFAULT 0",
    "last_sync INTEGER",
    "last_message_sync INTEGER",
    // Where a read of the chat that stopped at its bound left off (the oldest message's change time) and down to
    // which time older messages were already stored: older messages are read from there by the next runs.
    "read_back_before TEXT",
    "read_back_until TEXT",
};

const std::vector<std::string_view> chat_members_columns = {
    "id INTEGER PRIMARY KEY AUTOINCREMENT",
    "chat_id TEXT NOT NULL",
    "user_id TEXT",
    "display_name TEXT NOT NULL",
    "email TEXT",
    "FOREIGN KEY(chat_id) REFERENCES teams_chats(id) ON DELETE CASCADE",
};

const std::vector<std::string_view> messages_columns = {
    "id TEXT PRIMARY KEY",
    "source_type TEXT NOT NULL",
    "source_id TEXT NOT NULL",
    "team_id TEXT",
    "from_user_id TEXT",
    "from_user_name TEXT",
    "body_content TEXT",
    "body_preview TEXT",
    "created_date_time TEXT NOT NULL",
    "last_modified_date_time TEXT",
    "web_url TEXT",
    "has_attachments BOOLEAN DEFAULT 0",
    "importance TEXT",
    "rag_indexed_at INTEGER",
    "FOREIGN KEY(team_id) REFERENCES teams_groups(id) ON DELETE SET NULL",
};

const std::vector<std::string_view> user_photos_columns = {
    "user_id TEXT PRIMARY KEY",
    "photo_data BLOB NOT NULL",
    "content_type TEXT NOT NULL",
    "downloaded_at INTEGER NOT NULL",
    "expires_at INTEGER",
};

}  // namespace

core::Result<void> create_teams_tables(Connection& c) {
    tolerated(c, "DROP TRIGGER IF EXISTS teams_embeddings_ai");
    tolerated(c, "DROP TRIGGER IF EXISTS teams_embeddings_ad");
    tolerated(c, "DROP TABLE IF EXISTS teams_vec_embeddings");
    tolerated(c, "DROP TABLE IF EXISTS teams_embeddings_fts");
    tolerated(c, "DROP INDEX IF EXISTS idx_teams_embeddings_message");
    tolerated(c, "DROP TABLE IF EXISTS teams_embeddings");

    TRY(fatal(c, create_table_statement("teams_groups", groups_columns)));
    TRY(fatal(c, create_table_statement("teams_channels", channels_columns)));
    TRY(fatal(c, create_table_statement("teams_chats", chats_columns)));
    TRY(fatal(c, create_table_statement("teams_chat_members", chat_members_columns)));
    TRY(fatal(c, create_table_statement("teams_messages", messages_columns)));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_teams_channels_team ON teams_channels(team_id);"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_teams_chat_members_chat ON teams_chat_members(chat_id);"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_teams_messages_source ON teams_messages(source_type, source_id);"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_teams_messages_created ON teams_messages(created_date_time);"));
    TRY(fatal(c, create_table_statement("user_photos", user_photos_columns)));
    // Switching every channel and chat into retrieval is a one-time migration (run_one_time_migrations), so a
    // channel or chat the user takes out of retrieval stays out.
    log::info("store", "Microsoft Teams tables and indexes created successfully");
    return {};
}

}  // namespace lumora::store
