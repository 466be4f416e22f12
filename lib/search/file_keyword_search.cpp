#include "search/file_keyword_search.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>
#include <unordered_set>

#include "search/cjk_words.h"
#include "store/fts_query.h"

namespace lumora::search {

core::Result<std::vector<store::FileRow>> keyword_search_files(store::DbPool& pool, std::string_view query,
                                                               std::int32_t limit) {
    std::vector<store::FileRow> files;
    if (limit == 0) return files;
    const std::size_t wanted =
        limit < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(limit);
    auto connection = TRY(pool.acquire());
    const std::string expression = store::build_fts_or_query(query);
    if (!expression.empty()) {
        for (const auto& row : TRY(store::visible_file_rows_by_bm25(*connection, expression, limit))) {
            files.push_back(TRY(store::file_row_from(row)));
        }
    }
    if (files.size() >= wanted) return files;
    const auto words = cjk_query_words(query);
    if (words.empty()) return files;
    std::vector<std::string> tests;
    std::vector<store::Param> params;
    for (std::size_t i = 0; i < words.size(); ++i) {
        tests.push_back(
            fmt::format("(instr(f.name, ?{0}) > 0 OR instr(COALESCE(f.text_excerpt, ''), ?{0}) > 0)", i + 1));
        params.emplace_back(words[i]);
    }
    // The files the index found may be among these and are passed over, so the read asks for the whole limit.
    const std::int64_t room = limit < 0 ? -1 : static_cast<std::int64_t>(wanted);
    params.emplace_back(room);
    const std::string found = fmt::format("{}", fmt::join(tests, " + "));
    const std::string scan = fmt::format(
        "SELECT f.* FROM VisibleIndexedFiles f WHERE {0} > 0 ORDER BY {0} DESC, f.id LIMIT ?{1}", found,
        words.size() + 1);
    std::unordered_set<std::int64_t> taken;
    for (const auto& file : files) taken.insert(file.id);
    for (const auto& row : TRY(connection->fetch_all(scan, std::span<const store::Param>(params)))) {
        if (files.size() >= wanted) break;
        auto file = TRY(store::file_row_from(row));
        if (!taken.insert(file.id).second) continue;
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace lumora::search
