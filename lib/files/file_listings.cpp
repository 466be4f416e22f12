/*
 * Builds SQL from a file filter and runs it on a pooled connection, returning rows as JSON or a
 * count. The page and the count share `filtered`, so a total is computed under the same conditions
 * as its pages. Parameters bind by position, so placeholders and values have to be appended in the
 * same order. The two menu queries use fixed SQL through distinct_texts.
 */
#include "files/file_listings.h"

#include "core/json/json_value.h"
#include "files/folder_match.h"
#include "store/file_queries.h"

namespace lumora::files {

namespace {

// The nth "?" in `sql` belongs to the nth entry of `texts`; a new condition must extend both
// together.
struct Query {
    std::string sql;
    std::vector<std::string> texts;
};

// The always-true condition lets every filter be appended as " AND ...", whether or not another
// came before it.
constexpr std::string_view kView = "VisibleIndexedFiles WHERE 1=1";
// COALESCE makes a row whose `ignored` is NULL count as not ignored; a plain comparison with 0
// would drop it.
constexpr std::string_view kUnfilteredView = "files WHERE COALESCE(ignored, 0) = 0";

// Extensions {pdf, docx} plus a folder append " AND ext IN (?,?) AND path >= ? AND path < ?", with
// texts pdf, docx, low, high. Callers answer an empty extension list themselves, before it could
// produce "IN ()".
Query filtered(std::string_view select, const FileListFilter& filter) {
    Query q{std::string(select) + std::string(filter.view_unfiltered ? kUnfilteredView : kView), {}};
    if (filter.extensions) {
        q.sql += " AND ext IN (";
        for (std::size_t i = 0; i < filter.extensions->size(); ++i) q.sql += i == 0 ? "?" : ",?";
        q.sql += ")";
        for (const auto& e : *filter.extensions) q.texts.push_back(e);
    }
    if (filter.folder) {
        // The folder becomes a half-open range on `path`, so "%" and "_" in a folder name are
        // ordinary characters, unlike in a LIKE pattern.
        auto [low, high] = under_folder_bounds(*filter.folder);
        q.sql += " AND path >= ? AND path < ?";
        q.texts.push_back(std::move(low));
        q.texts.push_back(std::move(high));
    }
    // When both are set, the list wins and the single extension is ignored.
    if (filter.extension && !filter.extensions) {
        q.sql += " AND ext = ?";
        q.texts.push_back(*filter.extension);
    }
    // An unset status equals none of these texts and adds no condition. NULL in has_embeddings
    // counts as not indexed, but rows with an error are left out there and found under "error".
    if (filter.embedding_status == "indexed") q.sql += " AND has_embeddings = 1";
    else if (filter.embedding_status == "not-indexed")
        q.sql += " AND (has_embeddings = 0 OR has_embeddings IS NULL) AND embedding_error IS NULL";
    else if (filter.embedding_status == "error") q.sql += " AND embedding_error IS NOT NULL";
    return q;
}

std::vector<store::Param> params_of(const Query& q) {
    std::vector<store::Param> params;
    // Leaves room for the limit and offset that the page query adds.
    params.reserve(q.texts.size() + 2);
    for (const auto& t : q.texts) params.emplace_back(t);
    return params;
}

core::Result<core::Json> distinct_texts(store::DbPool& pool, std::string_view sql) {
    auto connection = TRY(pool.acquire());
    auto rows = TRY(connection->fetch_all(sql));
    core::Json out = core::Json::array();
    for (const auto& row : rows)
        if (const auto* text = std::get_if<std::string>(&row.at(0))) out.push_back(*text);
    return out;
}

}  // namespace

core::Result<core::Json> visible_folders(store::DbPool& pool) {
    return distinct_texts(pool, "SELECT DISTINCT folder FROM VisibleIndexedFiles WHERE folder IS NOT NULL ORDER BY folder");
}

core::Result<core::Json> visible_extensions(store::DbPool& pool) {
    return distinct_texts(pool, "SELECT DISTINCT ext FROM VisibleIndexedFiles WHERE ext IS NOT NULL ORDER BY ext");
}

core::Result<core::Json> list_visible_files(store::DbPool& pool, const FileListFilter& filter, std::int32_t limit,
                                            std::int64_t offset) {
    if (filter.extensions && filter.extensions->empty()) return core::Json::array();
    Query q = filtered("SELECT * FROM ", filter);
    q.sql += " ORDER BY modified_at DESC LIMIT ? OFFSET ?";
    auto params = params_of(q);
    // Limit and offset go last because their placeholders end the statement.
    params.emplace_back(static_cast<long long>(limit));
    params.emplace_back(static_cast<long long>(offset));
    auto connection = TRY(pool.acquire());
    auto rows = TRY(connection->fetch_all(q.sql, params));
    core::Json out = core::Json::array();
    for (const auto& row : rows) {
        // One row that cannot be converted fails the whole page; it is not skipped.
        auto file = TRY(store::file_row_from(row));
        out.push_back(core::json::record_to_json(file));
    }
    return out;
}

core::Result<std::int64_t> count_visible_files(store::DbPool& pool, const FileListFilter& filter) {
    if (filter.extensions && filter.extensions->empty()) return 0;
    Query q = filtered("SELECT COUNT(*) as count FROM ", filter);
    auto params = params_of(q);
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->fetch_one(q.sql, params));
    return TRY(row.get<std::int64_t>("count"));
}

}  // namespace lumora::files
