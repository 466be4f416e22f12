// The shared queries over the indexed local files: pages and counts of the visible files (the view
// `VisibleIndexedFiles`) by extension, folder and index state, keyword search over them, rows by id, removal of the
// retrieval rows of local files, and removal of the files that lie outside the folders the user indexes.
// Folder arguments select whole path segments ("C:/Docs" does not select "C:/Docs2/a.txt"), case-sensitively, with
// "%" and "_" taken literally.
// Thread-safety: each operation borrows one pool connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json/record.h"
#include "store/bulk_removal.h"
#include "store/db_pool.h"
#include "store/row.h"

namespace lumora::store {

struct FileRow {
    std::int64_t id = 0;
    std::string path;
    std::string name;
    std::optional<std::string> ext;
    std::optional<std::int64_t> size_bytes;
    std::optional<std::string> mime;
    std::optional<std::string> folder;
    std::optional<std::string> onedrive_root;
    std::optional<std::int64_t> modified_at;
    std::optional<std::int64_t> created_at;
    std::optional<std::string> hash;
    std::optional<std::string> text_excerpt;
    std::optional<std::string> excerpt_method;
    std::optional<bool> has_embeddings;
    std::optional<bool> needs_embedding;
    std::optional<std::string> embedding_error;
    std::optional<std::int64_t> indexing_time_ms;
    std::optional<std::int64_t> embedding_time_ms;
};
// The JSON form the file commands answer with: compact, keys in field order, absent values as null.
const core::json::Record<FileRow>& json_record(core::json::Tag<FileRow>);

// The columns of `files` a search hit shows: every one of the table's own but its stored texts, which a hit reads
// only the start of (store/text_heads.h).
inline constexpr std::string_view file_hit_columns =
    "id, path, name, ext, size_bytes, mime, folder, onedrive_root, modified_at, created_at, hash, excerpt_method, "
    "has_embeddings, indexing_time_ms, embedding_time_ms";

// Decodes a row of `files` (or of the view). Optional columns the table does not have yet (the indexing columns
// before the pipeline's first set-up) read as absent; a value of the wrong type fails.
core::Result<FileRow> file_row_from(const Row& row);

// A page of the visible files whose extension is one of `extensions` (compared exactly), newest first. An empty
// extension list gives an empty page. `index_state` is "indexed", "not-indexed" or "error"; other texts are ignored.
core::Result<std::vector<FileRow>> query_visible_files(DbPool& pool, std::span<const std::string> extensions,
                                                       const std::optional<std::string>& path_prefix,
                                                       const std::optional<std::string>& index_state,
                                                       std::int32_t limit, std::int64_t offset);

core::Result<std::int64_t> count_visible_files(DbPool& pool, const std::optional<std::string>& path_prefix,
                                               const std::optional<std::string>& extension,
                                               const std::optional<std::string>& index_state);

// Visible files whose name or excerpt contains any meaningful word of `query`, best match first: the first `limit`
// rows (all of them when negative) of the bm25 order of every match (ties by id). The index part only: the
// program's keyword searches of files call search::keyword_search_files, which adds the CJK words inside runs.
core::Result<std::vector<FileRow>> search_visible_files(DbPool& pool, std::string_view query, std::int32_t limit);

// The same search's rows of the view, undecoded, for an expression already built with build_fts_or_query.
core::Result<std::vector<Row>> visible_file_rows_by_bm25(Connection& connection, std::string_view expression,
                                                         std::int32_t limit);

// The rows of `files` with these ids (ignored files included), each once, in the database's order.
core::Result<std::vector<FileRow>> get_files_by_ids(DbPool& pool, std::span<const std::int64_t> ids);

// Removes the retrieval rows (vectors, chunks, full-text rows) of the local files with these ids, in one
// transaction; the `files` rows stay.
core::Result<void> delete_files_by_ids(DbPool& pool, std::span<const std::int64_t> ids);

// Deletes the `files` rows with these ids together with their retrieval rows (their keyword entries go with the
// rows), in transactions bounded by time with a pause between them (store/bulk_removal.h), so that no other writer
// waits long behind a large removal. `spared`, when given, is asked inside each transaction about each id (by its
// position in `ids`) before it goes: an id it answers true for is left. Returns the rows deleted.
core::Result<std::int64_t> delete_local_files(DbPool& pool, std::span<const std::int64_t> ids,
                                              const BatchPacing& pacing = {},
                                              const std::function<bool(std::size_t)>& spared = {});

// Deletes every `files` row whose path lies under none of `folders_to_keep` and equals none of `paths_to_keep`,
// together with those files' retrieval rows, as delete_local_files does. Returns the number of rows deleted and
// their paths. Two empty lists delete nothing. `kept_now`, when given, is asked about each path again just before
// its batch: the lists were read when the work began, and a folder configured since then keeps its rows.
core::Result<std::pair<std::uint64_t, std::vector<std::string>>> build_path_filters(
    DbPool& pool, std::span<const std::string> folders_to_keep, std::span<const std::string> paths_to_keep,
    const BatchPacing& pacing = {}, const std::function<bool(std::string_view path)>& kept_now = {});

// n texts "?", to be joined with "," into the inside of an IN (…) list.
std::vector<std::string> repeat_sql_placeholder(std::size_t n);

}  // namespace lumora::store
