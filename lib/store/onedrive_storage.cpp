/*
 * Keeps OneDrive files in onedrive_files and turns the rows that still lack embeddings into
 * embedding jobs. The statement table hands the shared TableStorage the SQL of this source, so the
 * class itself adds only the row mapping, the write and the job query. A synced item goes through
 * upsert, which marks its row as lacking embeddings; pending_embeddings later finds the row by
 * those marks and builds its text with onedrive_indexed_text. The embedded and embedding_failed
 * statements both set needs_embedding to 0, which keeps the row out of that query until the next
 * update.
 */
#include "store/onedrive_storage.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumora::store {

namespace {

using namespace storage_detail;


}  // namespace

// Column order matters here: read_content takes the get_content columns by position (0 rowid, 1
// remote_id, 2 name, 3 text_excerpt), and basis_by_id lists its columns in the order that upsert
// gives to row_basis. Change them together.
const TableStatements storage_detail::onedrive_statements{
    .source_type = SourceType::OneDriveFile,
    .table = "onedrive_files",
    .get_content = "SELECT rowid, remote_id, name, text_excerpt FROM onedrive_files WHERE remote_id = ?",
    .get_content_by_id = "SELECT rowid, remote_id, name, text_excerpt FROM onedrive_files WHERE rowid = ?",
    .exists = "SELECT COUNT(*) FROM onedrive_files WHERE remote_id = ?",
    .deleted_remote = "DELETE FROM onedrive_files WHERE remote_id = ?",
    .deleted_remote_by_id = "DELETE FROM onedrive_files WHERE rowid = ?",
    .remove = "DELETE FROM onedrive_files WHERE remote_id = ?",
    .deleted_local = "DELETE FROM onedrive_files WHERE remote_id = ?",
    .restore = {},
    .set_ignored = {},
    .embedded = "UPDATE onedrive_files SET needs_embedding = 0, has_embeddings = 1 WHERE remote_id = ?",
    .embedded_by_id = "UPDATE onedrive_files SET needs_embedding = 0, has_embeddings = 1 WHERE rowid = ?",
    // The row keeps no embedding text: what the file's texts are made of, and the file's own version.
    .basis_by_id = "SELECT name, remote_path, text_excerpt, mime_type, modified_at FROM onedrive_files WHERE rowid = ? "
                   "AND remote_id = ?",
    // The failure is remembered in needs_embedding (0): offered again only once the file is stored anew.
    .embedding_failed = "UPDATE onedrive_files SET has_embeddings = 0, needs_embedding = 0 WHERE rowid = ?",
    .failure_keeps_error = false,
    .count_without_deleted = {},
    .count_time_column = "modified_at",
};

OneDriveStorage::OneDriveStorage(std::shared_ptr<DbPool> pool) : TableStorage(std::move(pool), onedrive_statements) {}

core::Result<StoredContent> OneDriveStorage::read_content(const Row& row) const {
    auto excerpt = TRY(optional_text_at(row, 3));
    // Must be worked out before the excerpt is moved into the result. It tells whether there is
    // text, not what the row's marks say; a NULL and an empty excerpt both give false.
    const bool needs = excerpt && !excerpt->empty();
    return StoredContent{.content_id = TRY(text_at(row, 1)),
                         .parent = {},
                         .title = TRY(text_at(row, 2)),
                         .content = std::move(excerpt),
                         .local_id = TRY(int_at(row, 0)),
                         .needs_embedding = needs,
                         .source_type = SourceType::OneDriveFile};
}

core::Result<StoredContent> OneDriveStorage::upsert(const SyncItem& item) const {
    const core::Json metadata = item.metadata_json();
    const std::string_view key = item.key();
    const auto name = meta_text(metadata, "name");
    const auto path = meta_text(metadata, "remote_path");
    const auto size = meta_int(metadata, "size_bytes");
    const auto mime = meta_text(metadata, "mime_type");
    const auto parent = meta_text(metadata, "parent_folder_id");
    const auto url = meta_text(metadata, "web_url");
    const auto modified = meta_text(metadata, "modified_at");
    const auto excerpt = meta_text(metadata, "text_excerpt");
    const auto method = meta_text(metadata, "excerpt_method");

    auto c = TRY(connection());
    // The lookup decides between insert and update, and gives the rowid that an update has to
    // report.
    const auto existing = TRY(find(*c, key));
    std::int64_t local_id = 0;
    if (!existing) {
        // needs_embedding is not named here; should it be NULL, pending_embeddings reads it as 1,
        // so a new file is still offered.
        const auto done = TRY(stored(c->execute(
            "INSERT INTO onedrive_files ( remote_id, name, remote_path, size_bytes, mime_type, parent_folder_id, "
            "web_url, modified_at, text_excerpt, excerpt_method, has_embeddings ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, 0)",
            {key, name, path, size, mime, parent, url, modified, excerpt, method})));
        local_id = done.last_insert_rowid;
    } else {
        local_id = existing->local_id;
        // Setting needs_embedding back to 1 also reopens a file whose last embedding failed and
        // left it at 0. The row keeps its rowid, so the local id stays the same from one sync to
        // the next.
        TRY(stored(c->execute(
            "UPDATE onedrive_files SET name = ?, remote_path = ?, size_bytes = ?, mime_type = ?, parent_folder_id = "
            "?, web_url = ?, modified_at = ?, text_excerpt = ?, excerpt_method = ?, has_embeddings = 0, "
            "needs_embedding = 1, updated_at = datetime('now') WHERE remote_id = ?",
            {name, path, size, mime, parent, url, modified, excerpt, method, key})));
    }
    // The same five values in the same order as basis_by_id and as the basis positions in
    // pending_embeddings, so all three describe one version of the row alike.
    return upserted(item, local_id, row_basis({name, path, excerpt, mime, modified}));
}

core::Result<std::vector<EmbeddingJob>> OneDriveStorage::pending_embeddings(std::int64_t limit) const {
    auto c = TRY(connection());
    // NULL marks count as not embedded and wanted. A file without an excerpt passes only by its
    // image extension, in any letter case: "Foto.PNG" is taken, "datos.zip" is not. The highest
    // rowids come first, so with rows 5, 6 and 7 pending and a limit of 2, the jobs are 7 and 6.
    const auto rows = TRY(stored(c->fetch_all(
        "SELECT rowid, remote_id, name, remote_path, text_excerpt, mime_type, modified_at FROM onedrive_files WHERE COALESCE(has_embeddings, "
        "0) = 0 AND COALESCE(needs_embedding, 1) = 1 AND ( (text_excerpt IS NOT NULL AND text_excerpt != '') OR "
        "LOWER(name) LIKE '%.png' OR LOWER(name) LIKE '%.jpg' OR LOWER(name) LIKE '%.jpeg' OR LOWER(name) LIKE "
        "'%.gif' OR LOWER(name) LIKE '%.webp' OR LOWER(name) LIKE '%.bmp' OR LOWER(name) LIKE '%.tiff' OR LOWER(name) "
        "LIKE '%.heic' ) ORDER BY rowid DESC LIMIT ?",
        {limit})));
    // A file's container is its drive path: the folder fence of the run that embeds it goes by that.
    return jobs_from(*c, rows, {.local_id = 0, .key = 1, .container = 3, .retire = {}, .title = 2, .basis = {2, 3, 4, 5, 6}},
                     [](const Row& row) -> core::Result<std::optional<std::string>> {
                         const auto name = TRY(text_at(row, 2));
                         const auto path = TRY(optional_text_at(row, 3)).value_or(std::string());
                         const auto excerpt = TRY(optional_text_at(row, 4));
                         return onedrive_indexed_text(name, path, excerpt);
                     });
}

std::string onedrive_indexed_text(std::string_view name, std::string_view remote_path,
                                  const std::optional<std::string>& excerpt) {
    // The path follows "OneDrive" directly, so any separator has to come from the path itself:
    // "a.pdf" in "/Docs/a.pdf" gives the location "OneDrive/Docs/a.pdf". An empty excerpt is
    // treated like a missing one, so the text never ends in an empty body.
    const std::string body = excerpt && !excerpt->empty() ? *excerpt : fmt::format("Imagen: {}", name);
    return fmt::format("Archivo: {}\nUbicacion: OneDrive{}\n\n{}", name, remote_path, body);
}

}  // namespace lumora::store
