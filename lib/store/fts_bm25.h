// The BM25 order of every row of an FTS5 table that matches a query, computed in one pass over the index.
//
// FTS5's own bm25() looks up each matching row's length in the table's size records, one B-tree seek per row;
// ranking a word found in half of a million chunks that way takes seconds. Here an auxiliary function reports
// each matching row's phrase counts as FTS5 walks the index, the row lengths are read in one ordered pass (or
// looked up, when few rows match), and the score is computed with the same formula and figures bm25() uses:
// k1 = 1.2, b = 0.75, column weights 1, the table's row count and token total, and per phrase the number of rows
// holding it (IDF = log((N − n + 0.5) / (n + 0.5)), at least 1e-6). Scores equal bm25()'s, lower being better.
// Thread-safety: each call uses only the connection given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/connection.h"

namespace lumora::store {

struct Bm25Row {
    std::int64_t rowid = 0;
    double score = 0;  // as bm25() gives it: negative, lower is more relevant
};

// Every matching row with its score, handed out best first.
class Bm25Ranking {
public:
    Bm25Ranking() = default;
    explicit Bm25Ranking(std::vector<Bm25Row> rows) : rows_(std::move(rows)) {}

    std::size_t size() const { return rows_.size(); }
    // The next `count` rows by ascending score (ties by row id), or fewer when the rest is shorter.
    std::vector<Bm25Row> next(std::size_t count);

private:
    std::vector<Bm25Row> rows_;
    std::size_t taken_ = 0;
};

// The rows of FTS5 table `table` (a plain identifier, DbErrorCode::InvalidArgument otherwise) matching
// `expression` (bound), scored. The expression is an OR of phrases, as build_fts_or_query writes it: every row
// holding a phrase is then a match, so the pass also counts the rows per phrase. An expression FTS5 refuses fails
// as the MATCH would (DbErrorCode::Sql).
core::Result<Bm25Ranking> rank_by_bm25(Connection& connection, std::string_view table, std::string_view expression);

}  // namespace lumora::store
