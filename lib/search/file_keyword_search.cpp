#include "search/file_keyword_search.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>
#include <unordered_set>

#include "search/cjk_words.h"
#include "core/text/case_mapping.h"
#include "store/files_fts.h"
#include "store/fts_query.h"

namespace lumora::search {

namespace {

// Adds to `files`, while it has room, the visible files where `tests` (SQL conditions on `f`, one per word, with the
// word as their parameter ?N) hold: the files holding more of the words first, then by id. `where` narrows the rows
// read; its parameters follow the words'. The files already listed are passed over.
core::Result<void> add_files_holding(store::Connection& connection, const std::vector<std::string>& tests,
                                     std::vector<store::Param> params, std::string_view where, std::size_t wanted,
                                     std::int32_t limit, std::vector<store::FileRow>& files) {
    // The files already found may be among these and are passed over, so the read asks for the whole limit.
    const std::int64_t room = limit < 0 ? -1 : static_cast<std::int64_t>(wanted);
    params.emplace_back(room);
    const std::string found = fmt::format("{}", fmt::join(tests, " + "));
    const std::string scan = fmt::format("SELECT f.* FROM VisibleIndexedFiles f WHERE {0} > 0{1} ORDER BY {0} DESC, "
                                         "f.id LIMIT ?{2}",
                                         found, where, params.size());
    std::unordered_set<std::int64_t> taken;
    for (const auto& file : files) taken.insert(file.id);
    for (const auto& row : TRY(connection.fetch_all(scan, std::span<const store::Param>(params)))) {
        if (files.size() >= wanted) break;
        auto file = TRY(store::file_row_from(row));
        if (!taken.insert(file.id).second) continue;
        files.push_back(std::move(file));
    }
    return {};
}

}  // namespace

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
        // While the index is refilled (after an upgrade) the rows it has not reached are read for the words
        // themselves, letters compared without case (ASCII), so a search meanwhile finds them too.
        auto unreached = TRY(store::unreached_rows_test(*connection, store::fts_query_words(expression)));
        if (unreached && files.size() < wanted) {
            TRY(add_files_holding(*connection, unreached->word_tests, unreached->params(),
                                  " AND " + unreached->among, wanted, limit, files));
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
    TRY(add_files_holding(*connection, tests, std::move(params), "", wanted, limit, files));
    return files;
}

}  // namespace lumora::search
