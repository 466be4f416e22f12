#include "store/files_storage.h"

#include <nlohmann/json.hpp>

#include "store/embedding_rows.h"
#include "store/indexer_columns.h"

namespace lumora::store {

namespace {

using namespace storage_detail;


constexpr std::string_view insert_file =
    "INSERT INTO files ( path, name, ext, size_bytes, mime, folder, onedrive_root, modified_at, created_at, hash, "
    "text_excerpt, excerpt_method, embedding_content, needs_embedding, has_embeddings, embedding_error, sync_state, "
    "indexing_time_ms ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 'synced', ?)";

// The user's ignore mark is kept; embeddings of a text that changed are marked as missing (the expressions read
// the row's values from before the update).
constexpr std::string_view update_file =
    "UPDATE files SET name = ?, ext = ?, size_bytes = ?, mime = ?, folder = ?, modified_at = ?, hash = ?, "
    "text_excerpt = ?, excerpt_method = ?, has_embeddings = CASE WHEN embedding_content IS ? AND text_excerpt IS ? "
    "THEN has_embeddings ELSE 0 END, embedding_content = ?, needs_embedding = ?, embedding_error = ? WHERE id = ?";

}  // namespace

const TableStatements storage_detail::files_statements{
    .source_type = SourceType::LocalFile,
    .table = "files",
    .get_content = "SELECT id, path, folder, name, COALESCE(embedding_content, text_excerpt), COALESCE(needs_embedding, "
                   "1) FROM files WHERE path = ?",
    .get_content_by_id = "SELECT id, path, folder, name, COALESCE(embedding_content, text_excerpt), "
                         "COALESCE(needs_embedding, 1) FROM files WHERE id = ?",
    .exists = "SELECT COUNT(*) FROM files WHERE path = ?",
    .deleted_remote = "UPDATE files SET sync_state = 'deleted_remote', deleted_at = datetime('now') WHERE path = ?",
    .deleted_remote_by_id = "UPDATE files SET sync_state = 'deleted_remote', deleted_at = datetime('now') WHERE id = ?",
    .remove = "DELETE FROM files WHERE path = ?",
    .deleted_local = "UPDATE files SET deleted_locally = 1, sync_state = 'deleted_local' WHERE path = ?",
    .restore = "UPDATE files SET deleted_locally = 0, deleted_at = NULL, sync_state = 'synced' WHERE path = ?",
    .set_ignored = "UPDATE files SET ignored = ? WHERE path = ?",
    .embedded = "UPDATE files SET needs_embedding = 0, has_embeddings = 1 WHERE path = ?",
    .embedded_by_id = "UPDATE files SET needs_embedding = 0, has_embeddings = 1, embedding_error = NULL WHERE id = ?",
    .basis_by_id = "SELECT COALESCE(embedding_content, text_excerpt) FROM files WHERE id = ? AND path = ?",
    .embedding_failed = "UPDATE files SET needs_embedding = 0, embedding_error = ? WHERE id = ?",
    .failure_keeps_error = true,
    .count_without_deleted = " AND COALESCE(deleted_locally, 0) = 0",
    .count_time_column = {},
};

FilesStorage::FilesStorage(std::shared_ptr<DbPool> pool) : TableStorage(std::move(pool), files_statements) {}

core::Result<StoredContent> FilesStorage::read_content(const Row& row) const {
    return StoredContent{.content_id = TRY(text_at(row, 1)),
                         .parent = TRY(text_at(row, 2)),
                         .title = TRY(text_at(row, 3)),
                         .content = TRY(optional_text_at(row, 4)),
                         .local_id = TRY(int_at(row, 0)),
                         .needs_embedding = TRY(int_at(row, 5)) == 1,
                         .source_type = SourceType::LocalFile};
}

core::Result<StoredContent> FilesStorage::upsert(const SyncItem& item) const {
    const auto& common = item.common();
    const auto text = item.embedding_text();
    const core::Json metadata = item.metadata_json();
    const std::string_view key = item.key();

    auto c = TRY(connection());
    const auto existing = TRY(find(*c, key));
    std::optional<std::string> error;
    if (!text) {
        if (const auto method = meta_text(metadata, "excerpt_method")) {
            error = embedding_error_for(*method);
        }
    }
    const int needs = text ? 1 : 0;
    const auto name = meta_text(metadata, "name");
    const auto ext = meta_text(metadata, "ext");
    const auto size = meta_int(metadata, "size_bytes");
    const auto mime = meta_text(metadata, "mime");
    const auto folder = meta_text(metadata, "folder");
    const auto hash = meta_text(metadata, "hash");
    const auto excerpt = meta_text(metadata, "text_excerpt");
    const auto method = meta_text(metadata, "excerpt_method");
    std::int64_t local_id = 0;
    if (!existing) {
        const auto done = TRY(stored(c->execute(
            insert_file, {key, name, ext, size, mime, folder, meta_text(metadata, "onedrive_root"),
                          unix_seconds(common.modified_at), unix_seconds(common.created_at), hash, excerpt, method,
                          text, needs, error, meta_int(metadata, "indexing_time_ms")})));
        local_id = done.last_insert_rowid;
    } else {
        local_id = existing->local_id;
        TRY(stored(c->execute(update_file, {name, ext, size, mime, folder, unix_seconds(common.modified_at), hash,
                                            excerpt, method, text, excerpt, text, needs, error, local_id})));
        // A file that no longer gives any text (over the size limit now, or unreadable) is not found by its old
        // text either: nothing would replace those chunks.
        if (!text) TRY(stored(delete_content_embeddings(*c, key, source_type_name(SourceType::LocalFile))));
    }
    return upserted(item, local_id, row_basis({text ? text : excerpt}));
}

core::Result<std::vector<EmbeddingJob>> FilesStorage::pending_embeddings(std::int64_t limit) const {
    auto c = TRY(connection());
    const auto rows = TRY(stored(c->fetch_all(
        "SELECT id, path, folder, name, COALESCE(embedding_content, text_excerpt) as content FROM files WHERE "
        "COALESCE(needs_embedding, 1) = 1 AND COALESCE(has_embeddings, 0) = 0 AND COALESCE(deleted_locally, 0) = 0 "
        "AND COALESCE(sync_state, 'synced') = 'synced' AND embedding_error IS NULL ORDER BY modified_at DESC LIMIT ?",
        {limit})));
    // A row with no text at all is retired: it has nothing to embed, ever.
    return jobs_from(*c, rows,
                     {.local_id = 0,
                      .key = 1,
                      .container = 2,
                      .retire = "UPDATE files SET needs_embedding = 0 WHERE id = ?",
                      .basis = {4}},
                     [](const Row& row) { return optional_text_at(row, 4); });
}

}  // namespace lumora::store
