// get_file_info, list_recent_files, list_folder_contents and get_statistics: reads of the index only.
#include <algorithm>

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "store/bulk_removal.h"
#include "store/file_queries.h"
#include "store/path_prefix.h"
#include "store/text_heads.h"
#include "search/document_words.h"
#include "tools/files/file_rows.h"
#include "tools/files/files_helpers.h"
#include "tools/files/files_service.h"

namespace lumora::tools::files {

using search::chunk_document_words;
using search::document_words;
using search::IndexedFile;

namespace {

// A size the index does not hold is reported as 0, so the sums and the human-readable form need no
// null case.
std::int64_t size_of(const store::FileRow& row) { return row.size_bytes.value_or(0); }

// An absent value becomes an explicit JSON null, so the key is still present in the answer.
core::Json optional_text(const std::optional<std::string>& text) {
    return text ? core::Json(*text) : core::Json(nullptr);
}

// The start of a file's words, out of its stored text, for a preview.
core::Json words_preview(const store::FileRow& row) {
    // A file without stored text gets null, which differs from an empty string made out of stored
    // text that yields no words.
    if (!row.text_excerpt) return core::Json(nullptr);
    // The cut to 500 characters comes last, so it counts characters of the cleaned words and not
    // of the raw excerpt.
    return core::Json(take_chars(document_words(*row.text_excerpt, IndexedFile{row.name, std::nullopt}), 500));
}

// Rows of `sql` (which selects store::file_hit_columns) decoded as file rows, each with the start of its stored
// excerpt, which is all a preview shows; rows that do not decode are skipped.
core::Result<std::vector<store::FileRow>> fetch_rows(store::DbPool& pool, const core::CancellationToken& token,
                                                     std::string_view sql, std::span<const store::Param> params) {
    // The one connection serves both the listing and the text read for each row, so a page of 50
    // rows runs up to 51 queries on it.
    auto conn = TRY(pool.acquire(token));
    auto rows = TRY(conn->fetch_all(sql, params));
    std::vector<store::FileRow> out;
    for (const auto& row : rows) {
        auto decoded = store::file_row_from(row);
        if (!decoded) continue;
        // Unlike a row that does not decode, a failed text read ends the whole call with its
        // error. The excerpt replaces whatever the decoded row carried.
        decoded->text_excerpt = TRY(store::read_text_head(*conn, "files", "text_excerpt", decoded->id,
                                                          store::preview_text_bytes));
        out.push_back(std::move(*decoded));
    }
    return out;
}

// Returns the first column of the first row as a count. A failed connection, a failed query, no
// row and a value that is not an integer all give 0, so callers cannot tell a failure from a true
// zero. Each call takes its own connection and gives it up on return.
std::int64_t fetch_count(store::DbPool& pool, const core::CancellationToken& token, std::string_view sql,
                         std::span<const store::Param> params) {
    auto conn = pool.acquire(token);
    if (!conn) return 0;
    auto row = (*conn)->fetch_optional(sql, params);
    // The tests go from the outside in: the query's result, then the optional row, then its
    // columns. Reading column 0 below relies on all three having passed.
    if (!row || !*row || (*row)->size() == 0) return 0;
    if (const auto* n = std::get_if<std::int64_t>(&(*row)->at(0))) return *n;
    return 0;
}

}  // namespace

// Builds the entry for one hit. The score and the match type come from the caller, since the row
// knows nothing of how it was found; list_recent_files passes fixed ones.
core::Json search_result_of_row(const store::FileRow& row, float score, std::string_view match_type) {
    core::Json out = core::Json::object();
    out["file_id"] = row.id;
    out["file_name"] = row.name;
    out["file_path"] = row.path;
    out["extension"] = optional_text(row.ext);
    out["size_bytes"] = size_of(row);
    out["modified_at"] = optional_text(format_local_timestamp(row.modified_at));
    out["relevance_score"] = score_value(score);
    out["match_type"] = std::string(match_type);
    out["preview"] = words_preview(row);
    // A null embeddings flag counts as false, so a file not known to be embedded is not offered as
    // if it were.
    out["capabilities"] = file_capabilities(row.ext, row.has_embeddings.value_or(false));
    return out;
}

std::string FilesService::get_file_info(const GetFileInfoRequest& request, const Token& token) {
    // The lookup takes a list of ids, hence the array of one; at most the first row that comes
    // back is used.
    const std::int64_t ids[] = {request.file_id};
    auto rows = store::get_files_by_ids(*options_.pool, ids);
    if (!rows) return tool_error_json("Database error: " + rows.error().message());
    // An unknown id is no database error: the query succeeds with no rows. This test must come
    // before front(), which needs a row.
    if (rows->empty()) return tool_error_json(fmt::format("File with ID {} not found", request.file_id));
    (void)token;
    const store::FileRow& row = rows->front();
    core::Json out = core::Json::object();
    out["file_id"] = row.id;
    out["file_name"] = row.name;
    out["file_path"] = row.path;
    out["extension"] = optional_text(row.ext);
    out["size_bytes"] = size_of(row);
    out["size_human"] = format_size(size_of(row));
    out["mime_type"] = optional_text(row.mime);
    out["folder"] = optional_text(row.folder);
    out["modified_at"] = optional_text(format_local_timestamp(row.modified_at));
    out["has_embeddings"] = row.has_embeddings.value_or(false);
    out["excerpt_preview"] = words_preview(row);
    out["capabilities"] = file_capabilities(row.ext, row.has_embeddings.value_or(false));
    return write_record_answer(out);
}

std::string FilesService::list_recent_files(const ListRecentFilesRequest& request, const Token& token) {
    // A negative limit would reach SQL as "no limit": it is clamped like an over-large one.
    const std::int32_t limit = std::clamp(request.limit.value_or(20), 0, 50);
    // Both branches below either assign this or return, so the error test after them judges
    // whichever query ran.
    core::Result<std::vector<store::FileRow>> rows;
    if (request.file_type) {
        // An unknown type name shows itself as an empty extension list and is answered before any
        // query runs.
        const auto extensions = file_type_extensions(*request.file_type);
        if (extensions.empty()) return tool_error_json("Unknown file type: " + *request.file_type);
        rows = store::query_visible_files(*options_.pool, extensions, std::nullopt, std::nullopt, limit, 0);
    } else {
        // This path reads the files table itself, so it filters out ignored rows on its own; a
        // null flag counts as not ignored.
        const store::Param params[] = {limit};
        rows = fetch_rows(*options_.pool, token,
                          fmt::format("SELECT {} FROM files WHERE COALESCE(ignored, 0) = 0 ORDER BY modified_at DESC "
                                      "LIMIT ?",
                                      store::file_hit_columns),
                          params);
    }
    if (!rows) return tool_error_json("Query failed: " + rows.error().message());
    core::Json files = core::Json::array();
    // Nothing was matched against a query here, so each entry gets the same full score, and the
    // order by date carries the meaning.
    for (const auto& row : *rows) files.push_back(search_result_of_row(row, 1.0f, "recent"));
    core::Json out = core::Json::object();
    out["type"] = "recent_files";
    // The count is taken before the array is moved into the answer on the next line; after the
    // move it would no longer be reliable.
    out["count"] = files.size();
    out["files"] = std::move(files);
    return write_sorted_answer(out);
}

// Runs three reads: one page of files, the total under the same conditions, and the immediate
// subfolders. Only a failure of the page query fails the call; the other two fall back to 0 and to
// an empty list.
std::string FilesService::list_folder_contents(const ListFolderContentsRequest& request, const Token& token) {
    const std::int32_t limit = std::clamp(request.limit.value_or(50), 0, 100);
    // A negative offset starts at the first row. The clamped value is also the one used for
    // has_more, so the page and the flag agree.
    const std::int64_t offset = std::max<std::int64_t>(request.offset.value_or(0), 0);
    const bool recursive = request.recursive.value_or(false);
    const std::string& folder = request.folder_path;
    // A recursive listing takes the files under the folder by whole path segments, "%" and "_" literal.
    const std::string prefix = store::folder_prefix(folder);

    std::string where;
    // The placeholders are positional, so values must be added in the order their question marks
    // appear in `where`. The text values are built from views of `prefix` and of the request,
    // which both outlive the queries.
    std::vector<store::Param> params;
    if (recursive) {
        where = fmt::format("WHERE {}", store::under_folder_condition);
        params = {store::Param(std::string_view(prefix)), store::Param(std::string_view(prefix))};
    } else {
        // The files directly in the folder: under it, with no further separator.
        where = fmt::format("WHERE {} AND instr(substr(path, length(?) + 1), '/') = 0", store::under_folder_condition);
        // The third value feeds the length() of the extra test. With the prefix "/docs/", the path
        // "/docs/a.txt" leaves "a.txt", where instr gives 0 and the file is kept; "/docs/x/a.txt"
        // leaves "x/a.txt", where it gives 2 and the file is dropped.
        params = {store::Param(std::string_view(prefix)), store::Param(std::string_view(prefix)),
                  store::Param(std::string_view(prefix))};
    }
    if (request.extension) {
        where += " AND ext = ?";
        params.emplace_back(std::string_view(*request.extension));
    }
    // The page query gets a copy with limit and offset added at the end. The count below has no
    // placeholders for these two, so it must keep the shorter list.
    std::vector<store::Param> page_params = params;
    page_params.emplace_back(limit);
    page_params.emplace_back(offset);
    auto rows = fetch_rows(*options_.pool, token,
                           fmt::format("SELECT {} FROM VisibleIndexedFiles {} ORDER BY modified_at DESC LIMIT ? OFFSET ?",
                                       store::file_hit_columns, where),
                           page_params);
    if (!rows) return tool_error_json("Query failed: " + rows.error().message());
    // Uses the same `where` and values as the page, so the total covers all pages of this listing
    // and not just the current one.
    const std::int64_t total =
        fetch_count(*options_.pool, token, "SELECT COUNT(*) as count FROM VisibleIndexedFiles " + where, params);

    // Subfolders: the immediate sub-folders that hold indexed files, taken from the paths below the folder
    // (never siblings that merely share the name's start).
    std::vector<std::string> subfolders;
    {
        const std::string_view p(prefix);
        // One copy of the prefix for each of the six placeholders. For the prefix "/docs/" and the
        // path "/docs/x/a.txt", the rest is "x/a.txt", its first separator is at 2, so one
        // character is taken and the result is "/docs/x".
        const store::Param sub_params[] = {p, p, p, p, p, p};
        if (auto conn = options_.pool->acquire(token)) {
            auto found = (*conn)->fetch_all(
                "SELECT DISTINCT ? || substr(substr(path, length(?) + 1), 1, instr(substr(path, length(?) + 1), '/') - 1) "
                "AS sub FROM files WHERE substr(path, 1, length(?)) = ? AND instr(substr(path, length(?) + 1), '/') > 0 "
                "ORDER BY sub LIMIT 50",
                sub_params);
            if (found)
                for (const auto& row : *found)
                    if (auto text = row.get<std::string>("sub")) subfolders.push_back(*text);
        }
        // std::unique drops only neighbouring duplicates, so the sort has to come first.
        std::sort(subfolders.begin(), subfolders.end());
        subfolders.erase(std::unique(subfolders.begin(), subfolders.end()), subfolders.end());
    }

    core::Json files = core::Json::array();
    for (const auto& row : *rows) {
        core::Json entry = core::Json::object();
        entry["file_id"] = row.id;
        entry["file_name"] = row.name;
        entry["file_path"] = row.path;
        entry["extension"] = optional_text(row.ext);
        entry["size_bytes"] = size_of(row);
        entry["modified_at"] = optional_text(format_local_timestamp(row.modified_at));
        entry["has_embeddings"] = row.has_embeddings.value_or(false);
        files.push_back(std::move(entry));
    }
    core::Json out = core::Json::object();
    out["folder_path"] = folder;
    out["total_files"] = total;
    out["returned_files"] = files.size();
    // Kept aside because `files` is moved away on the next line, while has_more still needs its
    // size.
    const auto returned = static_cast<std::int64_t>(files.size());
    out["files"] = std::move(files);
    out["subfolders"] = subfolders;
    // With 120 files and a limit of 50, offset 50 gives 50 + 50 < 120, so there is more; offset
    // 100 returns 20, and 120 < 120 is false.
    out["has_more"] = offset + returned < total;
    return write_record_answer(out);
}

// Gathers totals and two breakdowns with separate queries. No failure is reported as an error: a
// count that fails shows as 0 and a breakdown that fails stays an empty array.
std::string FilesService::get_statistics(const Token& token) {
    store::DbPool& pool = *options_.pool;
    const std::int64_t total_files = fetch_count(pool, token, "SELECT COUNT(*) as count FROM VisibleIndexedFiles", {});
    const std::int64_t total_size = fetch_count(pool, token, "SELECT COALESCE(SUM(size_bytes), 0) FROM files", {});
    // Chunks a removal under way has fenced (the index cleared) count for none.
    const std::string kept = store::kept_chunks_sql(pool, "e").value_or("");
    // The filter is appended straight after the WHERE condition, so it has to bring its own
    // joining word. If it cannot be built, it is empty and all chunks of local files count.
    const std::int64_t total_embeddings = fetch_count(
        pool, token, "SELECT COUNT(*) FROM unified_embeddings e WHERE e.source_type = 'LocalFile'" + kept, {});
    // Counts files rather than chunks: a file with 12 chunks adds 12 to the total above and 1
    // here.
    const std::int64_t files_with_embeddings = fetch_count(
        pool, token, "SELECT COUNT(DISTINCT e.local_id) FROM unified_embeddings e WHERE e.source_type = 'LocalFile'" + kept,
        {});

    core::Json folders = core::Json::array();
    core::Json types = core::Json::array();
    // Both breakdowns share this connection, but each stands alone: if the folder query fails, the
    // type query still runs.
    if (auto conn = pool.acquire(token)) {
        if (auto rows = (*conn)->fetch_all(
                "SELECT folder, COUNT(*) as file_count, COALESCE(SUM(size_bytes), 0) as size_bytes FROM files "
                "WHERE folder IS NOT NULL GROUP BY folder ORDER BY file_count DESC LIMIT 20")) {
            for (const auto& row : *rows) {
                auto path = row.get<std::string>("folder");
                auto count = row.get<std::int64_t>("file_count");
                auto size = row.get<std::int64_t>("size_bytes");
                // An entry needs all three values; a row where one cannot be read is left out
                // instead of being shown half filled.
                if (!path || !count || !size) continue;
                core::Json entry = core::Json::object();
                entry["path"] = *path;
                entry["file_count"] = *count;
                entry["size_bytes"] = *size;
                folders.push_back(std::move(entry));
            }
        }
        // Files without an extension form one group, shown as "unknown". Only the 30 largest
        // groups by count are listed, so their counts may add up to less than the whole table.
        if (auto rows = (*conn)->fetch_all(
                "SELECT COALESCE(ext, 'unknown') as extension, COUNT(*) as count, COALESCE(SUM(size_bytes), 0) as "
                "total_size FROM files GROUP BY ext ORDER BY count DESC LIMIT 30")) {
            for (const auto& row : *rows) {
                auto ext = row.get<std::string>("extension");
                auto count = row.get<std::int64_t>("count");
                auto size = row.get<std::int64_t>("total_size");
                if (!ext || !count || !size) continue;
                core::Json entry = core::Json::object();
                entry["extension"] = *ext;
                entry["category"] = file_type_category(*ext);
                entry["count"] = *count;
                entry["total_size"] = *size;
                types.push_back(std::move(entry));
            }
        }
    }
    core::Json out = core::Json::object();
    out["total_files"] = total_files;
    out["total_size_bytes"] = total_size;
    out["total_size_human"] = format_size(total_size);
    out["total_embeddings"] = total_embeddings;
    out["files_with_embeddings"] = files_with_embeddings;
    out["indexed_folders"] = std::move(folders);
    out["file_types"] = std::move(types);
    return write_record_answer(out);
}

}  // namespace lumora::tools::files
