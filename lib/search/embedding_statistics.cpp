/*
 * Computes embedding statistics as JSON with aggregate queries over the files and their stored
 * chunks, for one folder, for the whole store with a list of folders, or per file extension. Each
 * function holds one pooled connection for all its queries and keeps no state between calls. A
 * folder takes in its subfolders through a shared prefix pattern, and chunk counts leave out those
 * being removed by appending a condition to the SQL text.
 */
#include "search/embedding_statistics.h"

#include <fmt/format.h>

#include "core/text/time_format.h"
#include "store/bulk_removal.h"
#include "store/desktop_rows.h"

namespace lumora::search {

namespace {

// Builds the LIKE pattern for everything below a folder. Wildcards in the name are escaped so they
// match literally: "a_b" becomes "a\_b/%", which does not match "axb/c". The slash before the "%"
// keeps the sibling "docs2" out of "docs"; the folder itself does not match, so queries test
// equality too.
std::string like_prefix(std::string_view folder) {
    std::string out;
    for (char c : folder) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "/%";
}

// A missing, zero, negative or over-limit time becomes null. MAX over a folder without files
// yields NULL and so ends up here as null.
core::Json last_updated(std::optional<std::int64_t> seconds) {
    if (!seconds || *seconds <= 0 || *seconds > 253402300799LL) return nullptr;
    return core::format_rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(*seconds)),
                                core::SecondsDigits::Secs, false);
}

// Aggregates may come back as integer, real or NULL. A real is cut toward zero (12.9 gives 12);
// anything that is not a number gives no value.
std::optional<std::int64_t> int_or_null(const store::Value& value) {
    if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
    if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

// Expects the folder as ?1 and its `like_prefix` pattern as ?2. The outer parentheses matter when
// a condition is added with AND, which binds tighter than OR. The column is unqualified, so the
// joins below spell the test out with `f.`.
constexpr std::string_view in_folder = "(folder = ?1 OR folder LIKE ?2 ESCAPE '\\')";

}  // namespace

// Failing to get a connection, the file total or the removal condition fails the call; the other
// figures fall back to 0, or null for the date.
core::Result<core::Json> folder_embedding_info(store::DbPool& pool, std::string_view folder_path) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(connection.error().message());
    auto& c = **connection;
    const std::string folder(folder_path);
    const std::string pattern = like_prefix(folder_path);
    auto count = [&](std::string_view sql) { return c.fetch_int(sql, {folder, pattern}); };
    auto total = count(fmt::format("SELECT COUNT(*) FROM files WHERE {}", in_folder));
    if (!total) return core::fail(total.error().message());
    // Chunks a removal under way has fenced (the index cleared) count for none.
    const auto kept = TRY(store::kept_chunks_sql(c, "e"));
    // The join gives one row per chunk, hence DISTINCT: a file with three chunks counts once here
    // and three times in `embeddings`. `kept` directly follows the WHERE condition and refers to
    // the alias `e`, so the two must stay in step.
    const auto with_embeddings = count(
        "SELECT COUNT(DISTINCT f.id) FROM files f JOIN unified_embeddings e ON f.id = e.local_id AND "
        "e.source_type = 'LocalFile' WHERE (f.folder = ?1 OR f.folder LIKE ?2 ESCAPE '\\')" + kept);
    const auto embeddings = count(
        "SELECT COUNT(e.id) FROM unified_embeddings e JOIN files f ON e.local_id = f.id AND e.source_type = "
        "'LocalFile' WHERE (f.folder = ?1 OR f.folder LIKE ?2 ESCAPE '\\')" + kept);
    const auto size = count(fmt::format("SELECT COALESCE(SUM(size_bytes), 0) FROM files WHERE {}", in_folder));
    auto latest = c.fetch_one(fmt::format("SELECT MAX(modified_at) FROM files WHERE {}", in_folder), {folder, pattern});
    core::Json out = core::Json::object();
    out["files_with_embeddings"] = with_embeddings.value_or(0);
    out["folder_path"] = folder;
    out["last_updated"] = latest ? last_updated(int_or_null(latest->at(0))) : core::Json(nullptr);
    out["total_embeddings"] = embeddings.value_or(0);
    out["total_files"] = *total;
    out["total_size_bytes"] = size.value_or(0);
    return out;
}

core::Result<core::Json> total_embedding_info(store::DbPool& pool, std::span<const std::string> folders) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(connection.error().message());
    auto& c = **connection;
    // Stricter than the single-folder query: a count run through this fails the whole call, where
    // only the size sum below falls back to 0.
    auto must = [&](std::string_view sql) -> core::Result<std::int64_t> {
        auto value = c.fetch_int(sql);
        if (!value) return core::fail(value.error().message());
        return *value;
    };
    const auto total_files = TRY(must("SELECT COUNT(*) FROM files"));
    const auto with_embeddings = TRY(must("SELECT COUNT(*) FROM files WHERE COALESCE(has_embeddings, 0) = 1"));
    // Files marked as not needing an embedding that have neither one nor an error. A NULL
    // `needs_embedding` is read as 1, so such a file is not counted; a file with an error counts
    // as failed instead.
    const auto unsupported = TRY(must("SELECT COUNT(*) FROM files WHERE COALESCE(needs_embedding, 1) = 0 AND "
                                      "COALESCE(has_embeddings, 0) = 0 AND embedding_error IS NULL"));
    const auto failed = TRY(must("SELECT COUNT(*) FROM files WHERE embedding_error IS NOT NULL"));
    // `WHERE 1` gives the appended condition something to attach to. Chunks of every source type
    // count here, but the folder figures take only 'LocalFile', so the folders need not add up to
    // this total.
    const auto embeddings =
        TRY(must("SELECT COUNT(*) FROM unified_embeddings e WHERE 1" + TRY(store::kept_chunks_sql(c, "e"))));
    const auto size = c.fetch_int("SELECT COALESCE(SUM(size_bytes), 0) FROM files").value_or(0);
    core::Json folder_objects = core::Json::array();
    const auto kept_in_folder = TRY(store::kept_chunks_sql(c, "ue"));
    // Folders are counted independently: with both "a" and "a/b" listed, a file in "a/b" counts in
    // each.
    for (const auto& folder : folders) {
        // Chunks are counted in a subquery, not a join, because a join would repeat a file's row
        // per chunk and inflate its size sum. The reads below go by column position: files, files
        // with embeddings, chunks, size, latest change. Without matching files the CASE sum is
        // NULL, which becomes 0.
        auto row = c.fetch_one(
            "SELECT COUNT(*), SUM(CASE WHEN COALESCE(has_embeddings, 0) = 1 THEN 1 ELSE 0 END), (SELECT COUNT(*) FROM "
            "unified_embeddings ue WHERE ue.source_type = 'LocalFile' AND ue.local_id IN (SELECT id FROM files WHERE "
            "folder IS NOT NULL AND (folder = ?1 OR folder LIKE ?2 ESCAPE '\\'))" +
                kept_in_folder +
                "), COALESCE(SUM(size_bytes), 0), MAX(modified_at) FROM files WHERE folder IS NOT NULL AND (folder = "
                "?1 OR folder LIKE ?2 ESCAPE '\\')",
            {folder, like_prefix(folder)});
        if (!row) return core::fail(row.error().message());
        core::Json object = core::Json::object();
        object["files_with_embeddings"] = int_or_null(row->at(1)).value_or(0);
        object["folder_path"] = folder;
        object["last_updated"] = last_updated(int_or_null(row->at(4)));
        object["total_embeddings"] = int_or_null(row->at(2)).value_or(0);
        object["total_files"] = int_or_null(row->at(0)).value_or(0);
        object["total_size_bytes"] = int_or_null(row->at(3)).value_or(0);
        folder_objects.push_back(std::move(object));
    }
    core::Json out = core::Json::object();
    out["folders"] = folder_objects;
    out["total_embeddings"] = embeddings;
    out["total_failed_files"] = failed;
    out["total_files"] = total_files;
    out["total_files_with_embeddings"] = with_embeddings;
    // The number of folders passed in, including those that hold no files.
    out["total_folders"] = folder_objects.size();
    out["total_size_bytes"] = size;
    out["total_unsupported_files"] = unsupported;
    return out;
}

core::Result<core::Json> embedding_performance_metrics(store::DbPool& pool) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(connection.error().message());
    // Files without an extension form one group under the label. AVG skips NULL timings, so a
    // group with none recorded has a null average, not 0. The CASE has no ELSE, so COUNT sees only
    // files with embeddings.
    auto rows = store::read_rows(
        **connection, store::ExtensionMetricRow::layout(),
        "SELECT COALESCE(ext, 'sin extensión') as extension, COUNT(*) as count, AVG(indexing_time_ms), "
        "AVG(embedding_time_ms), COUNT(CASE WHEN has_embeddings = 1 THEN 1 END), COUNT(*) FROM files GROUP BY ext "
        "ORDER BY count DESC",
        {}, "get_embedding_performance_metrics");
    if (!rows) return core::fail(rows.error().message());
    auto optional_json = [](const std::optional<double>& v) { return v ? core::Json(*v) : core::Json(nullptr); };
    core::Json out = core::Json::array();
    for (const auto& row : *rows) {
        core::Json metric = core::Json::object();  // declaration order of the record
        metric["extension"] = row.extension;
        metric["count"] = row.count;
        metric["avg_indexing_time_ms"] = optional_json(row.avg_indexing_time_ms);
        metric["avg_embedding_time_ms"] = optional_json(row.avg_embedding_time_ms);
        // The casts avoid integer division: 3 of 4 files gives 75.0, where whole numbers would
        // give 0.
        metric["embedding_coverage_percent"] =
            row.total_files > 0
                ? static_cast<double>(row.files_with_embeddings) / static_cast<double>(row.total_files) * 100.0
                : 0.0;
        out.push_back(std::move(metric));
    }
    return out;
}

}  // namespace lumora::search
