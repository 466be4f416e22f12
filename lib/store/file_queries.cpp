#include "store/file_queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "store/embedding_rows.h"
#include "store/fts_heads.h"
#include "store/fts_query.h"
#include "store/id_list.h"
#include "store/path_prefix.h"

namespace lumora::store {

const core::json::Record<FileRow>& json_record(core::json::Tag<FileRow>) {
    using core::json::field;
    static const core::json::Record<FileRow> record(
        "FileRow", field("id", &FileRow::id), field("path", &FileRow::path), field("name", &FileRow::name),
        field("ext", &FileRow::ext), field("size_bytes", &FileRow::size_bytes), field("mime", &FileRow::mime),
        field("folder", &FileRow::folder), field("onedrive_root", &FileRow::onedrive_root),
        field("modified_at", &FileRow::modified_at), field("created_at", &FileRow::created_at),
        field("hash", &FileRow::hash), field("text_excerpt", &FileRow::text_excerpt),
        field("excerpt_method", &FileRow::excerpt_method), field("has_embeddings", &FileRow::has_embeddings),
        field("needs_embedding", &FileRow::needs_embedding), field("embedding_error", &FileRow::embedding_error),
        field("indexing_time_ms", &FileRow::indexing_time_ms),
        field("embedding_time_ms", &FileRow::embedding_time_ms));
    return record;
}

namespace {

// Values per IN (…) list; longer lists are cut into several statements.
constexpr std::size_t ids_per_statement = 500;

std::string placeholders(std::size_t n) { return fmt::format("{}", fmt::join(repeat_sql_placeholder(n), ",")); }

std::string_view index_state_condition(const std::optional<std::string>& state) {
    if (!state) {
        return {};
    }
    if (*state == "indexed") {
        return " AND has_embeddings = 1";
    }
    if (*state == "not-indexed") {
        return " AND (has_embeddings = 0 OR has_embeddings IS NULL) AND embedding_error IS NULL";
    }
    if (*state == "error") {
        return " AND embedding_error IS NOT NULL";
    }
    return {};
}

template <class T>
core::Result<std::optional<T>> optional_column(const Row& row, std::string_view name) {
    if (!row.has_column(name)) {
        return std::optional<T>{};
    }
    return row.get<std::optional<T>>(name);
}

core::Result<std::vector<FileRow>> file_rows(Connection& c, std::string_view sql, std::span<const Param> params) {
    const auto rows = TRY(c.fetch_all(sql, params));
    std::vector<FileRow> files;
    files.reserve(rows.size());
    for (const auto& row : rows) {
        files.push_back(TRY(file_row_from(row)));
    }
    return files;
}

// Removes the vectors, chunks and full-text rows of the local files `ids`, inside the caller's transaction.
core::Result<void> remove_local_file_retrieval_rows(Connection& c, std::span<const std::int64_t> ids) {
    for (std::size_t start = 0; start < ids.size(); start += ids_per_statement) {
        const auto batch = ids.subspan(start, std::min(ids_per_statement, ids.size() - start));
        const std::vector<Param> id_params(batch.begin(), batch.end());
        const std::string in_list = placeholders(batch.size());
        // Vectors and full-text rows first: they are found through the chunk rows (by the chunk ids, each a point
        // delete rather than a scan of the vector or full-text table).
        std::vector<std::int64_t> chunk_ids;
        TRY(c.for_each(fmt::format("SELECT id FROM unified_embeddings WHERE source_type = 'LocalFile' AND local_id IN "
                                   "({})",
                                   in_list),
                       id_params, [&](const RowView& row) {
                           chunk_ids.push_back(row.int64(0));
                           return true;
                       }));
        TRY(delete_vector_and_text_rows(c, chunk_ids));
        TRY(c.execute(fmt::format("DELETE FROM unified_embeddings WHERE source_type = 'LocalFile' AND local_id IN ({})",
                                  in_list),
                      id_params));
    }
    return {};
}

}  // namespace

std::vector<std::string> repeat_sql_placeholder(std::size_t n) { return std::vector<std::string>(n, "?"); }

core::Result<FileRow> file_row_from(const Row& row) {
    FileRow file;
    file.id = TRY(row.get<std::int64_t>("id"));
    file.path = TRY(row.get<std::string>("path"));
    file.name = TRY(row.get<std::string>("name"));
    file.ext = TRY(optional_column<std::string>(row, "ext"));
    file.size_bytes = TRY(optional_column<std::int64_t>(row, "size_bytes"));
    file.mime = TRY(optional_column<std::string>(row, "mime"));
    file.folder = TRY(optional_column<std::string>(row, "folder"));
    file.onedrive_root = TRY(optional_column<std::string>(row, "onedrive_root"));
    file.modified_at = TRY(optional_column<std::int64_t>(row, "modified_at"));
    file.created_at = TRY(optional_column<std::int64_t>(row, "created_at"));
    file.hash = TRY(optional_column<std::string>(row, "hash"));
    file.text_excerpt = TRY(optional_column<std::string>(row, "text_excerpt"));
    file.excerpt_method = TRY(optional_column<std::string>(row, "excerpt_method"));
    file.has_embeddings = TRY(optional_column<bool>(row, "has_embeddings"));
    file.needs_embedding = TRY(optional_column<bool>(row, "needs_embedding"));
    file.embedding_error = TRY(optional_column<std::string>(row, "embedding_error"));
    file.indexing_time_ms = TRY(optional_column<std::int64_t>(row, "indexing_time_ms"));
    file.embedding_time_ms = TRY(optional_column<std::int64_t>(row, "embedding_time_ms"));
    return file;
}

core::Result<std::vector<FileRow>> query_visible_files(DbPool& pool, std::span<const std::string> extensions,
                                                       const std::optional<std::string>& path_prefix,
                                                       const std::optional<std::string>& index_state,
                                                       std::int32_t limit, std::int64_t offset) {
    if (extensions.empty()) {
        return std::vector<FileRow>{};
    }
    std::string sql =
        fmt::format("SELECT * FROM VisibleIndexedFiles WHERE ext IN ({})", placeholders(extensions.size()));
    std::vector<Param> params(extensions.begin(), extensions.end());
    std::string prefix;
    if (path_prefix) {
        prefix = folder_prefix(*path_prefix);
        fmt::format_to(std::back_inserter(sql), " AND {}", under_folder_condition);
        params.emplace_back(prefix);
        params.emplace_back(prefix);
    }
    sql += index_state_condition(index_state);
    sql += " ORDER BY modified_at DESC LIMIT ? OFFSET ?";
    params.emplace_back(limit);
    params.emplace_back(offset);
    auto connection = TRY(pool.acquire());
    return file_rows(*connection, sql, params);
}

core::Result<std::int64_t> count_visible_files(DbPool& pool, const std::optional<std::string>& path_prefix,
                                               const std::optional<std::string>& extension,
                                               const std::optional<std::string>& index_state) {
    std::string sql = "SELECT COUNT(*) as count FROM VisibleIndexedFiles WHERE 1=1";
    std::vector<Param> params;
    std::string prefix;
    if (path_prefix) {
        prefix = folder_prefix(*path_prefix);
        fmt::format_to(std::back_inserter(sql), " AND {}", under_folder_condition);
        params.emplace_back(prefix);
        params.emplace_back(prefix);
    }
    if (extension) {
        sql += " AND ext = ?";
        params.emplace_back(*extension);
    }
    sql += index_state_condition(index_state);
    auto connection = TRY(pool.acquire());
    const auto row = TRY(connection->fetch_one(sql, params));
    return row.get<std::int64_t>("count");
}

core::Result<std::vector<Row>> visible_file_rows_by_bm25(Connection& connection, std::string_view expression,
                                                         std::int32_t limit) {
    std::vector<Row> out;
    if (expression.empty() || limit == 0) {
        return out;
    }
    // The exact best matches by bm25 (store/fts_heads.h), read a growing batch at a time through the view until
    // the list is full, rather than FTS5's rank over the whole match, which looks up every matching row's length.
    const std::size_t wanted =
        limit < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(limit);
    std::size_t batch = std::clamp<std::size_t>(wanted, 16, 1024) * 2;
    auto ranking = TRY(rank_top_by_bm25(connection, "files_fts", expression, batch));
    while (out.size() < wanted) {
        const auto best = ranking.next(batch);
        if (best.empty()) {
            break;
        }
        batch *= 2;
        std::vector<std::int64_t> ids;
        ids.reserve(best.size());
        for (const auto& row : best) {
            ids.push_back(row.rowid);
        }
        const std::string id_list = json_id_list(ids);
        const Param params[] = {id_list};
        auto page = TRY(connection.fetch_all(
            "SELECT f.* FROM json_each(?) AS j JOIN VisibleIndexedFiles f ON f.id = j.value ORDER BY j.key", params));
        for (auto& row : page) {
            if (out.size() >= wanted) {
                break;
            }
            out.push_back(std::move(row));
        }
    }
    return out;
}

core::Result<std::vector<FileRow>> search_visible_files(DbPool& pool, std::string_view query, std::int32_t limit) {
    const std::string expression = build_fts_or_query(query);
    std::vector<FileRow> files;
    if (expression.empty()) {
        return files;
    }
    auto connection = TRY(pool.acquire());
    for (const auto& row : TRY(visible_file_rows_by_bm25(*connection, expression, limit))) {
        files.push_back(TRY(file_row_from(row)));
    }
    return files;
}

core::Result<std::vector<FileRow>> get_files_by_ids(DbPool& pool, std::span<const std::int64_t> ids) {
    const std::set<std::int64_t> unique(ids.begin(), ids.end());
    const std::vector<std::int64_t> distinct(unique.begin(), unique.end());
    std::vector<FileRow> files;
    if (distinct.empty()) {
        return files;
    }
    auto connection = TRY(pool.acquire());
    for (std::size_t start = 0; start < distinct.size(); start += ids_per_statement) {
        const auto batch = std::span(distinct).subspan(start, std::min(ids_per_statement, distinct.size() - start));
        const std::vector<Param> params(batch.begin(), batch.end());
        auto rows = TRY(file_rows(
            *connection, fmt::format("SELECT * FROM files WHERE id IN ({})", placeholders(batch.size())), params));
        std::ranges::move(rows, std::back_inserter(files));
    }
    return files;
}

core::Result<void> delete_files_by_ids(DbPool& pool, std::span<const std::int64_t> ids) {
    if (ids.empty()) {
        return {};
    }
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(connection->begin_immediate());
    TRY(remove_local_file_retrieval_rows(*connection, ids));
    return transaction.commit();
}

core::Result<std::int64_t> delete_local_files(DbPool& pool, std::span<const std::int64_t> ids,
                                              const BatchPacing& pacing,
                                              const std::function<bool(std::size_t)>& spared) {
    // Files per slice: with their chunks' vector and keyword rows, a few hundred rows.
    constexpr std::size_t slice_files = 50;
    std::int64_t deleted = 0;
    if (ids.empty()) {
        return deleted;
    }
    auto connection = TRY(pool.acquire());
    std::size_t start = 0;
    TRY(write_in_timed_batches(
        immediate_transactions(*connection),
        [&](Connection& c) -> core::Result<bool> {
            const std::size_t count = std::min(slice_files, ids.size() - start);
            std::vector<std::int64_t> batch;
            batch.reserve(count);
            for (std::size_t i = start; i < start + count; ++i) {
                if (!spared || !spared(i)) batch.push_back(ids[i]);
            }
            start += count;
            if (batch.empty()) return start >= ids.size();
            const std::vector<Param> id_params(batch.begin(), batch.end());
            TRY(remove_local_file_retrieval_rows(c, batch));
            deleted += TRY(c.execute(fmt::format("DELETE FROM files WHERE id IN ({})", placeholders(batch.size())),
                                     id_params))
                           .rows_affected;
            return start >= ids.size();
        },
        pacing));
    return deleted;
}

core::Result<std::pair<std::uint64_t, std::vector<std::string>>> build_path_filters(
    DbPool& pool, std::span<const std::string> folders_to_keep, std::span<const std::string> paths_to_keep,
    const BatchPacing& pacing, const std::function<bool(std::string_view path)>& kept_now) {
    std::pair<std::uint64_t, std::vector<std::string>> result;
    if (folders_to_keep.empty() && paths_to_keep.empty()) {
        return result;
    }
    std::vector<std::int64_t> ids;
    {
        auto connection = TRY(pool.acquire());
        Connection& c = *connection;
        // The lists go into temporary tables (this connection's own: no write lock) rather than one condition per
        // entry: SQLite refuses expressions with more than about a thousand terms, and users may keep thousands of
        // folders and paths.
        TRY(c.execute("CREATE TEMP TABLE IF NOT EXISTS keep_folders (prefix TEXT NOT NULL)"));
        TRY(c.execute("CREATE TEMP TABLE IF NOT EXISTS keep_paths (path TEXT PRIMARY KEY) WITHOUT ROWID"));
        TRY(c.execute("DELETE FROM temp.keep_folders"));
        TRY(c.execute("DELETE FROM temp.keep_paths"));
        for (const auto& folder : folders_to_keep) {
            TRY(c.execute("INSERT INTO temp.keep_folders (prefix) VALUES (?)", {folder_prefix(folder)}));
        }
        for (const auto& path : paths_to_keep) {
            TRY(c.execute("INSERT OR IGNORE INTO temp.keep_paths (path) VALUES (?)", {path}));
        }
        // A file is kept when it is one of the folders, lies under one (whole segments), or is one of the paths.
        constexpr std::string_view removed =
            "SELECT id, path FROM files WHERE path NOT IN (SELECT path FROM temp.keep_paths) AND NOT EXISTS (SELECT 1 "
            "FROM temp.keep_folders k WHERE files.path = substr(k.prefix, 1, length(k.prefix) - 1) OR "
            "substr(files.path, 1, length(k.prefix)) = k.prefix)";
        auto found = c.fetch_all(removed);
        (void)c.execute("DELETE FROM temp.keep_folders");
        (void)c.execute("DELETE FROM temp.keep_paths");
        for (const auto& row : TRY(std::move(found))) {
            ids.push_back(TRY(row.get<std::int64_t>("id")));
            result.second.push_back(TRY(row.get<std::string>("path")));
        }
    }
    // Deleted files must not stay searchable: their retrieval rows go with them, their keyword entries with the
    // rows themselves.
    if (!kept_now) {
        result.first = static_cast<std::uint64_t>(TRY(delete_local_files(pool, ids, pacing)));
        return result;
    }
    std::vector<bool> spared(ids.size(), false);
    result.first = static_cast<std::uint64_t>(TRY(delete_local_files(pool, ids, pacing, [&](std::size_t i) {
        spared[i] = kept_now(result.second[i]);
        return spared[i];
    })));
    std::size_t next = 0;
    for (std::size_t i = 0; i < result.second.size(); ++i) {
        if (!spared[i]) result.second[next++] = std::move(result.second[i]);
    }
    result.second.resize(next);
    return result;
}

}  // namespace lumora::store
