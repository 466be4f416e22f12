/*
 * Stores synchronised mails in the `emails` table and hands out those that still need embeddings.
 * The generic work is done by TableStorage, driven by the SQL in email_statements; this code adds
 * the mail-specific reading, writing and text building. An upsert inserts or updates a row and
 * sets its embedding flags, pending_embeddings later picks rows by those flags, and the statements
 * for embedded and failed rows clear needs_embedding again. Rows are read by column index, so the
 * select lists and the indexes used in the functions have to change together.
 */
#include "store/email_storage.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "html/html_to_text.h"
#include "html/text_lines.h"
#include "store/index_text.h"

namespace lumora::store {

namespace {

using namespace storage_detail;


// The body part of an embedding text: the mail's HTML as non-blank lines, cut to 3000 characters.
std::string body_part(std::string_view html) {
    // HTML that holds only tags or blank lines gives an empty text here, which the caller drops
    // instead of adding an empty part.
    const std::string text = html::non_blank_lines(html::html_to_text(html));
    return text.empty() ? text : cut_body(text);
}

// False for NULL and for an empty text alike, so neither yields a label with nothing behind it.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// Subject, sender, recipients, folder name and body as labelled parts; nothing when no part is there.
core::Result<std::optional<std::string>> composed_text(const Row& row) {
    // The indexes fit the select list of pending_embeddings and no other: 3 is the subject, 5 the
    // body and 9 the joined folder name. Column 4, the stored embedding text, is skipped because
    // the caller has already found it NULL.
    const auto subject = TRY(optional_text_at(row, 3));
    const auto body = TRY(optional_text_at(row, 5));
    const auto from_name = TRY(optional_text_at(row, 6));
    const auto from_email = TRY(optional_text_at(row, 7));
    const auto to = TRY(optional_text_at(row, 8));
    const auto folder_name = TRY(optional_text_at(row, 9));
    std::vector<std::string> parts;
    if (present(subject)) {
        parts.push_back("Asunto: " + *subject);
    }
    // The address stands in only for a NULL name. A name stored as an empty text gives no sender
    // part, even when there is an address.
    if (present(from_name)) {
        parts.push_back("De: " + *from_name);
    } else if (!from_name && present(from_email)) {
        parts.push_back("De: " + *from_email);
    }
    if (present(to)) {
        parts.push_back("Para: " + *to);
    }
    if (present(folder_name)) {
        parts.push_back("Carpeta: " + *folder_name);
    }
    if (present(body)) {
        if (auto part = body_part(*body); !part.empty()) {
            parts.push_back(std::move(part));
        }
    }
    if (parts.empty()) {
        return std::optional<std::string>{};
    }
    // A blank line separates the parts: subject "Hola" and sender "Ana" without anything else give
    // "Asunto: Hola", a blank line, then "De: Ana".
    return fmt::format("{}", fmt::join(parts, "\n\n"));
}

}  // namespace

// Both get_content statements must keep the column order that read_content expects. The columns of
// basis_by_id, from embedding_content to folder_id, stand in the same order as the values given to
// row_basis in upsert and the basis indexes in pending_embeddings; a change to one has to be made
// in all three. embedding_failed leaves has_embeddings alone, so the row leaves the queue until an
// upsert sets needs_embedding to 1 again. count_without_deleted starts with AND and so must follow
// an existing WHERE condition.
const TableStatements storage_detail::email_statements{
    .source_type = SourceType::Email,
    .table = "emails",
    .get_content = "SELECT id, message_id, folder_id, subject, embedding_content, COALESCE(needs_embedding, 1) FROM "
                   "emails WHERE message_id = ?",
    .get_content_by_id = "SELECT id, message_id, folder_id, subject, embedding_content, COALESCE(needs_embedding, 1) "
                         "FROM emails WHERE id = ?",
    .exists = "SELECT COUNT(*) FROM emails WHERE message_id = ?",
    .deleted_remote = "UPDATE emails SET sync_state = 'deleted_remote' WHERE message_id = ?",
    .deleted_remote_by_id = "UPDATE emails SET sync_state = 'deleted_remote' WHERE id = ?",
    .remove = "DELETE FROM emails WHERE message_id = ?",
    .deleted_local = "UPDATE emails SET deleted_locally = 1, sync_state = 'deleted_local' WHERE message_id = ?",
    .restore = "UPDATE emails SET deleted_locally = 0, sync_state = 'synced' WHERE message_id = ?",
    .set_ignored = "UPDATE emails SET ignored = ? WHERE message_id = ?",
    .embedded = "UPDATE emails SET needs_embedding = 0, has_embeddings = 1 WHERE message_id = ?",
    .embedded_by_id = "UPDATE emails SET needs_embedding = 0, has_embeddings = 1 WHERE id = ?",
    .basis_by_id = "SELECT embedding_content, subject, body_content, from_name, from_email, to_recipients, folder_id "
                   "FROM emails WHERE id = ? AND message_id = ?",
    .embedding_failed = "UPDATE emails SET needs_embedding = 0 WHERE id = ?",
    .failure_keeps_error = false,
    .count_without_deleted = " AND COALESCE(deleted_locally, 0) = 0 AND COALESCE(sync_state, 'synced') != "
                             "'deleted_remote'",
    .count_time_column = "received_datetime",
};

EmailStorage::EmailStorage(std::shared_ptr<DbPool> pool) : TableStorage(std::move(pool), email_statements) {}

// A NULL folder becomes an empty parent and a NULL subject the placeholder title, while an empty
// subject stays empty. Column 5 has passed through COALESCE, so a row with NULL in needs_embedding
// counts as needing one.
core::Result<StoredContent> EmailStorage::read_content(const Row& row) const {
    return StoredContent{.content_id = TRY(text_at(row, 1)),
                         .parent = TRY(optional_text_at(row, 2)).value_or(std::string()),
                         .title = TRY(optional_text_at(row, 3)).value_or("(Sin asunto)"),
                         .content = TRY(optional_text_at(row, 4)),
                         .local_id = TRY(int_at(row, 0)),
                         .needs_embedding = TRY(int_at(row, 5)) == 1,
                         .source_type = SourceType::Email};
}

// Looks the mail up by its key, then inserts or updates it. An update leaves received_datetime and
// include_in_rag as they were, so a later synchronisation does not undo a changed include_in_rag
// setting.
core::Result<StoredContent> EmailStorage::upsert(const SyncItem& item) const {
    const core::Json metadata = item.metadata_json();
    const auto text = item.embedding_text();
    const std::string_view key = item.key();
    const auto subject = meta_text(metadata, "subject");
    const auto from_name = meta_text(metadata, "from_name");
    const auto from_email = meta_text(metadata, "from_email");
    const auto to = meta_text(metadata, "to_recipients");
    const auto cc = meta_text(metadata, "cc_recipients");
    const auto body = meta_text(metadata, "body_content");
    const auto preview = meta_text(metadata, "body_preview");
    const auto link = meta_text(metadata, "web_link");
    const auto importance = meta_text(metadata, "importance");
    const bool read = meta_bool(metadata, "is_read");
    const bool attachments = meta_bool(metadata, "has_attachments");
    const auto folder = meta_text(metadata, "folder_id");
    const auto change_key = meta_text(metadata, "change_key");
    const auto now = unix_seconds_now();

    // Borrowed after the metadata has been unpacked, to hold the connection no longer than needed.
    // The lookup gets this same connection, since the pool refuses a second one to a thread that
    // already holds one.
    auto c = TRY(connection());
    const auto existing = TRY(find(*c, key));
    std::int64_t local_id = 0;
    if (!existing) {
        // The 17 bound values skip the literals: include_in_rag 1, needs_embedding 1,
        // has_embeddings 0 and the sync state. A new mail thus enters the embedding queue at once.
        const auto done = TRY(stored(c->execute(
            "INSERT INTO emails ( message_id, subject, from_name, from_email, to_recipients, cc_recipients, "
            "body_content, body_preview, received_datetime, web_link, importance, is_read, has_attachments, "
            "folder_id, include_in_rag, embedding_content, needs_embedding, has_embeddings, sync_state, last_sync, "
            "change_key ) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 1, 0, 'synced', ?, ? )",
            {key, subject, from_name, from_email, to, cc, body, preview, meta_text(metadata, "received_datetime"),
             link, importance, read, attachments, folder, text, now, change_key})));
        local_id = done.last_insert_rowid;
    } else {
        // An UPDATE does not set last_insert_rowid, so the id comes from the row found. For the
        // flags below, an embedded mail with unchanged texts keeps has_embeddings 1 and gets
        // needs_embedding 0; a changed subject gives 0 and 1; an unchanged mail without embeddings
        // also gets 0 and 1, which queues a failed one again. IS is used because, unlike =, it
        // treats two NULLs as equal.
        local_id = existing->local_id;
        // Embeddings of a text that changed are marked as missing (the CASEs read the row from before the update);
        // an unchanged text keeps its chunks and needs none.
        TRY(stored(c->execute(
            "UPDATE emails SET subject = ?, from_name = ?, from_email = ?, to_recipients = ?, cc_recipients = ?, "
            "body_content = ?, body_preview = ?, web_link = ?, importance = ?, is_read = ?, has_attachments = ?, "
            "folder_id = ?, has_embeddings = CASE WHEN embedding_content IS ? AND body_content IS ? AND subject IS ? "
            "THEN has_embeddings ELSE 0 END, needs_embedding = CASE WHEN embedding_content IS ? AND body_content IS ? "
            "AND subject IS ? AND COALESCE(has_embeddings, 0) = 1 THEN 0 ELSE 1 END, embedding_content = ?, "
            "sync_state = 'synced', last_sync = ?, change_key = ? WHERE message_id = ?",
            {subject, from_name, from_email, to, cc, body, preview, link, importance, read, attachments, folder, text,
             body, subject, text, body, subject, text, now, change_key, key})));
    }
    return upserted(item, local_id, row_basis({text, subject, body, from_name, from_email, to, folder}));
}

// Returns the highest ids first, up to the limit. The LEFT JOIN keeps mails whose folder is not in
// email_folders; they merely lack a folder name.
core::Result<std::vector<EmbeddingJob>> EmailStorage::pending_embeddings(std::int64_t limit) const {
    auto c = TRY(connection());
    // A row set to needs_embedding 0 (failed, or nothing to embed) is left out; rows written before that column
    // existed (NULL) are still taken when they have a subject.
    const auto rows = TRY(stored(c->fetch_all(
        "SELECT e.id, e.message_id, e.folder_id, e.subject, e.embedding_content, e.body_content, e.from_name, "
        "e.from_email, e.to_recipients, f.display_name as folder_name FROM emails e LEFT JOIN email_folders f ON "
        "e.folder_id = f.id WHERE COALESCE(e.has_embeddings, 0) = 0 AND (e.needs_embedding = 1 OR (e.needs_embedding "
        "IS NULL AND e.embedding_content IS NULL AND e.subject IS NOT NULL)) AND COALESCE(e.deleted_locally, 0) = 0 "
        "AND COALESCE(e.sync_state, 'synced') = 'synced' ORDER BY e.id DESC LIMIT ?",
        {limit})));
    // A row with nothing to embed is retired so it no longer takes a place in the queue.
    return jobs_from(*c, rows,
                     {.local_id = 0,
                      .key = 1,
                      .container = 2,
                      .retire = "UPDATE emails SET needs_embedding = 0 WHERE id = ?",
                      .title = 3,
                      .basis = {4, 3, 5, 6, 7, 8, 2}},
                     [](const Row& row) -> core::Result<std::optional<std::string>> {
                         // Tests for NULL, not for emptiness: a stored text is used as it is, even
                         // when empty, and only a NULL one leads to a composed text.
                         if (auto stored_text = TRY(optional_text_at(row, 4))) {
                             return stored_text;
                         }
                         return composed_text(row);
                     });
}

}  // namespace lumora::store
