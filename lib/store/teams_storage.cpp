#include "store/teams_storage.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/teams_text.h"

namespace lumora::store {

namespace {

using namespace storage_detail;

constexpr std::string_view teams_count_without_deleted =
    " AND COALESCE(deleted_locally, 0) = 0 AND COALESCE(sync_state, 'synced') != 'deleted_remote'";



}  // namespace

const TableStatements storage_detail::teams_message_statements{
    .source_type = SourceType::TeamsMessage,
    .table = "teams_messages",
    .get_content = "SELECT rowid, id, source_id, body_preview, embedding_content, COALESCE(needs_embedding, 1) FROM "
                   "teams_messages WHERE id = ?",
    .get_content_by_id = "SELECT rowid, id, source_id, body_preview, embedding_content, COALESCE(needs_embedding, 1) "
                         "FROM teams_messages WHERE rowid = ?",
    .exists = "SELECT COUNT(*) FROM teams_messages WHERE id = ?",
    .deleted_remote = "UPDATE teams_messages SET sync_state = 'deleted_remote' WHERE id = ?",
    .deleted_remote_by_id = "UPDATE teams_messages SET sync_state = 'deleted_remote' WHERE rowid = ?",
    .remove = "DELETE FROM teams_messages WHERE id = ?",
    .deleted_local = "UPDATE teams_messages SET deleted_locally = 1, sync_state = 'deleted_local' WHERE id = ?",
    .restore = "UPDATE teams_messages SET deleted_locally = 0, sync_state = 'synced' WHERE id = ?",
    .set_ignored = "UPDATE teams_messages SET ignored = ? WHERE id = ?",
    .embedded = "UPDATE teams_messages SET needs_embedding = 0, has_embeddings = 1 WHERE id = ?",
    .embedded_by_id = "UPDATE teams_messages SET needs_embedding = 0, has_embeddings = 1 WHERE rowid = ?",
    .basis_by_id = "SELECT embedding_content, body_content, from_user_name FROM teams_messages WHERE rowid = ? "
                   "AND id = ?",
    .embedding_failed = "UPDATE teams_messages SET needs_embedding = 0 WHERE rowid = ?",
    .failure_keeps_error = false,
    .count_without_deleted = teams_count_without_deleted,
    .count_time_column = "created_date_time",
};

const TableStatements storage_detail::teams_chat_statements{
    .source_type = SourceType::TeamsChat,
    .table = "teams_chats",
    .get_content =
        "SELECT rowid, id, topic, embedding_content, COALESCE(needs_embedding, 1) FROM teams_chats WHERE id = ?",
    .get_content_by_id =
        "SELECT rowid, id, topic, embedding_content, COALESCE(needs_embedding, 1) FROM teams_chats WHERE rowid = ?",
    .exists = "SELECT COUNT(*) FROM teams_chats WHERE id = ?",
    .deleted_remote = "UPDATE teams_chats SET sync_state = 'deleted_remote' WHERE id = ?",
    .deleted_remote_by_id = "UPDATE teams_chats SET sync_state = 'deleted_remote' WHERE rowid = ?",
    .remove = "DELETE FROM teams_chats WHERE id = ?",
    .deleted_local = "UPDATE teams_chats SET deleted_locally = 1, sync_state = 'deleted_local' WHERE id = ?",
    .restore = "UPDATE teams_chats SET deleted_locally = 0, sync_state = 'synced' WHERE id = ?",
    .set_ignored = "UPDATE teams_chats SET ignored = ? WHERE id = ?",
    .embedded = "UPDATE teams_chats SET needs_embedding = 0, has_embeddings = 1 WHERE id = ?",
    .embedded_by_id = "UPDATE teams_chats SET needs_embedding = 0, has_embeddings = 1 WHERE rowid = ?",
    .basis_by_id = "SELECT embedding_content, topic FROM teams_chats WHERE rowid = ? AND id = ?",
    .embedding_failed = "UPDATE teams_chats SET needs_embedding = 0 WHERE rowid = ?",
    .failure_keeps_error = false,
    .count_without_deleted = teams_count_without_deleted,
    .count_time_column = "created_date_time",
};

// ---- Teams messages ------------------------------------------------------------------------------------------

TeamsMessageStorage::TeamsMessageStorage(std::shared_ptr<DbPool> pool)
    : TableStorage(std::move(pool), teams_message_statements) {}

core::Result<StoredContent> TeamsMessageStorage::read_content(const Row& row) const {
    return StoredContent{.content_id = TRY(text_at(row, 1)),
                         .parent = TRY(optional_text_at(row, 2)).value_or(std::string()),
                         .title = TRY(optional_text_at(row, 3)).value_or("Teams Message"),
                         .content = TRY(optional_text_at(row, 4)),
                         .local_id = TRY(int_at(row, 0)),
                         .needs_embedding = TRY(int_at(row, 5)) == 1,
                         .source_type = SourceType::TeamsMessage};
}

core::Result<StoredContent> TeamsMessageStorage::upsert(const SyncItem& item) const {
    const core::Json metadata = item.metadata_json();
    const auto text = item.embedding_text();
    const std::string_view key = item.key();
    const auto kind = meta_text(metadata, "source_type");
    const auto source = meta_text(metadata, "source_id");
    const auto team = meta_text(metadata, "team_id");
    const auto from_id = meta_text(metadata, "from_user_id");
    const auto from_name = meta_text(metadata, "from_user_name");
    const auto body = meta_text(metadata, "body_content");
    const auto preview = meta_text(metadata, "body_preview");
    const auto modified = meta_text(metadata, "last_modified_date_time");
    const auto url = meta_text(metadata, "web_url");
    const bool attachments = meta_bool(metadata, "has_attachments");
    const auto importance = meta_text(metadata, "importance");
    // The key names the conversation as well; `remote_id` keeps the Graph id the message is fetched by.
    const auto remote_id = meta_text(metadata, "remote_id");

    auto c = TRY(connection());
    const auto existing = TRY(find(*c, key));
    std::int64_t local_id = 0;
    if (!existing) {
        const auto done = TRY(stored(c->execute(
            "INSERT INTO teams_messages ( id, source_type, source_id, team_id, from_user_id, from_user_name, "
            "body_content, body_preview, created_date_time, last_modified_date_time, web_url, has_attachments, "
            "importance, embedding_content, needs_embedding, has_embeddings, sync_state, remote_id ) VALUES (?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 0, 'synced', ?)",
            {key, kind, source, team, from_id, from_name, body, preview, meta_text(metadata, "created_date_time"),
             modified, url, attachments, importance, text, remote_id})));
        local_id = done.last_insert_rowid;
    } else {
        local_id = existing->local_id;
        // Embeddings of a text that changed are marked as missing (the CASEs read the row from before the update);
        // an unchanged text keeps its chunks and needs none.
        TRY(stored(c->execute(
            "UPDATE teams_messages SET source_type = ?, source_id = ?, team_id = ?, from_user_id = ?, from_user_name "
            "= ?, body_content = ?, body_preview = ?, last_modified_date_time = ?, web_url = ?, has_attachments = ?, "
            "importance = ?, has_embeddings = CASE WHEN embedding_content IS ? AND body_content IS ? AND "
            "from_user_name IS ? THEN has_embeddings ELSE 0 END, needs_embedding = CASE WHEN embedding_content IS ? "
            "AND body_content IS ? AND from_user_name IS ? AND COALESCE(has_embeddings, 0) = 1 THEN 0 ELSE 1 END, "
            "embedding_content = ?, sync_state = 'synced', remote_id = COALESCE(?, remote_id), deleted_at = NULL "
            "WHERE id = ?",
            {kind, source, team, from_id, from_name, body, preview, modified, url, attachments, importance, text, body,
             from_name, text, body, from_name, text, remote_id, key})));
    }
    return upserted(item, local_id, row_basis({text, body, from_name}));
}

core::Result<std::vector<EmbeddingJob>> TeamsMessageStorage::pending_embeddings(std::int64_t limit) const {
    auto c = TRY(connection());
    // A row set to needs_embedding 0 (failed, or nothing to embed) is left out; rows written before that column
    // existed (NULL) are still taken when they have a body.
    const auto rows = TRY(stored(c->fetch_all(
        "SELECT rowid, id, source_id, embedding_content, body_content, from_user_name, body_preview FROM teams_messages "
        "WHERE "
        "has_embeddings = 0 AND (needs_embedding = 1 OR (needs_embedding IS NULL AND embedding_content IS NULL AND "
        "body_content IS NOT NULL)) AND COALESCE(deleted_locally, 0) = 0 AND COALESCE(sync_state, 'synced') = "
        "'synced' ORDER BY rowid DESC LIMIT ?",
        {limit})));
    // A row whose body has no text is retired so it no longer takes a place in the queue.
    return jobs_from(*c, rows,
                     {.local_id = 0,
                      .key = 1,
                      .container = 2,
                      .retire = "UPDATE teams_messages SET needs_embedding = 0 WHERE rowid = ?",
                      .title = 6,
                      .basis = {3, 4, 5}},
                     [](const Row& row) -> core::Result<std::optional<std::string>> {
                         if (auto stored_text = TRY(optional_text_at(row, 3))) {
                             return stored_text;
                         }
                         const auto body = TRY(optional_text_at(row, 4));
                         std::string plain = body ? teams_message_to_text(*body) : std::string();
                         if (plain.empty()) {
                             return std::optional<std::string>{};
                         }
                         const auto from = TRY(optional_text_at(row, 5));
                         return from && !from->empty() ? fmt::format("From: {}\n\n{}", *from, plain) : plain;
                     });
}

// ---- Teams chats ---------------------------------------------------------------------------------------------

TeamsChatStorage::TeamsChatStorage(std::shared_ptr<DbPool> pool) : TableStorage(std::move(pool), teams_chat_statements) {}

core::Result<StoredContent> TeamsChatStorage::read_content(const Row& row) const {
    auto id = TRY(text_at(row, 1));
    return StoredContent{.content_id = id,
                         .parent = id,
                         .title = TRY(optional_text_at(row, 2)).value_or("Teams Chat"),
                         .content = TRY(optional_text_at(row, 3)),
                         .local_id = TRY(int_at(row, 0)),
                         .needs_embedding = TRY(int_at(row, 4)) == 1,
                         .source_type = SourceType::TeamsChat};
}

core::Result<StoredContent> TeamsChatStorage::upsert(const SyncItem& item) const {
    const core::Json metadata = item.metadata_json();
    const auto text = item.embedding_text();
    const std::string_view key = item.key();
    const auto chat_type = meta_text(metadata, "chat_type");
    const auto topic = meta_text(metadata, "topic");
    const auto url = meta_text(metadata, "web_url");
    const auto updated = meta_text(metadata, "last_updated_at");

    auto c = TRY(connection());
    const auto existing = TRY(find(*c, key));
    std::int64_t local_id = 0;
    if (!existing) {
        const auto done = TRY(stored(c->execute(
            "INSERT INTO teams_chats ( id, chat_type, topic, web_url, created_date_time, last_updated_date_time, "
            "include_in_rag, embedding_content, needs_embedding, has_embeddings, sync_state ) VALUES (?, ?, ?, ?, ?, "
            "?, 1, ?, 1, 0, 'synced')",
            {key, chat_type, topic, url, meta_text(metadata, "created_at"), updated, text})));
        local_id = done.last_insert_rowid;
    } else {
        local_id = existing->local_id;
        TRY(stored(c->execute(
            "UPDATE teams_chats SET chat_type = ?, topic = ?, web_url = ?, last_updated_date_time = ?, has_embeddings "
            "= CASE WHEN embedding_content IS ? AND topic IS ? THEN has_embeddings ELSE 0 END, needs_embedding = CASE "
            "WHEN embedding_content IS ? AND topic IS ? AND COALESCE(has_embeddings, 0) = 1 THEN 0 ELSE 1 END, "
            "embedding_content = ?, sync_state = 'synced' WHERE id = ?",
            {chat_type, topic, url, updated, text, topic, text, topic, text, key})));
    }
    return upserted(item, local_id, row_basis({text, topic}));
}

core::Result<std::vector<EmbeddingJob>> TeamsChatStorage::pending_embeddings(std::int64_t limit) const {
    auto c = TRY(connection());
    // A chat set to needs_embedding 0 (failed, or nothing to embed) is left out; chats written before that column
    // existed (NULL) are still taken when they have a stored text.
    const auto rows = TRY(stored(c->fetch_all(
        "SELECT rowid, id, topic, embedding_content FROM teams_chats WHERE has_embeddings = 0 AND (needs_embedding = "
        "1 OR (needs_embedding IS NULL AND embedding_content IS NOT NULL)) AND COALESCE(deleted_locally, 0) = 0 AND "
        "COALESCE(sync_state, 'synced') = 'synced' ORDER BY rowid DESC LIMIT ?",
        {limit})));
    // A chat with neither a stored text nor a topic is retired so it no longer takes a place in the queue.
    return jobs_from(*c, rows,
                     {.local_id = 0,
                      .key = 1,
                      .container = {},
                      .container_is_key = true,
                      .retire = "UPDATE teams_chats SET needs_embedding = 0 WHERE rowid = ?",
                      .title = 2,
                      .basis = {3, 2}},
                     [](const Row& row) -> core::Result<std::optional<std::string>> {
                         if (auto stored_text = TRY(optional_text_at(row, 3))) {
                             return stored_text;
                         }
                         const auto topic = TRY(optional_text_at(row, 2));
                         if (!topic) {
                             return std::optional<std::string>{};
                         }
                         return fmt::format("Teams Chat: {}", *topic);
                     });
}

}  // namespace lumora::store
