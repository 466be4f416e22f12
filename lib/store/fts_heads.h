// The exact best BM25 rows of the chunk index without reading every posting of its common words.
//
// Ranking a word found in half of a million chunks reads half a million postings; yet the best rows of a query are
// almost always among the few rows where one of its words weighs most. For each word held by many rows the index
// keeps a head: the rows where the word's BM25 weight (frequency and row length, at the mean length of the time)
// is above a floor, with the word's largest frequency. Every other row holding the word weighs at most a bound
// computed from the floor at today's mean length, so a query's rows are scored from the heads, the full postings of
// its rarer words and exact look-ups, until the tenth (or n-th) best score is above what any row not looked at
// could reach. When the heads cannot settle it, every matching row is ranked as rank_by_bm25 does and the heads of
// the query's words are rebuilt deeper. Results equal rank_by_bm25's, ties broken by row id.
//
// Heads follow the index through triggers on the full-text table's content rows: every row written or removed is
// noted with its texts, and a query applies the notes (its words counted in or out, the heads updated) before it
// trusts the heads; rows noted after that are looked up. A full-text table dropped and made again loses its
// triggers; the heads are then emptied and rebuilt as words are searched. Heads are built when a query first uses
// a common word (one pass over its postings).
// Thread-safety: each call uses only the connection given.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/error.h"
#include "store/connection.h"
#include "store/fts_bm25.h"

namespace lumora::store {

struct FtsHeadOptions {
    // Rows a word must be found in to get a head, in number and as a share (1 / min_share) of the table; the rows
    // of rarer words are read in full at each query.
    std::int64_t min_rows = 4096;
    std::int64_t min_share = 32;
    // Rows a new head holds; a head that could not settle a query is made four times deeper, up to `max_depth`.
    std::int64_t depth = 4096;
    std::int64_t max_depth = 1 << 16;
};

// Creates the head tables and the change triggers of `unified_chunks_fts`; when the triggers were missing (a new
// or re-made full-text table, or a database made before heads), the heads kept so far are dropped.
core::Result<void> ensure_fts_heads(Connection& connection);

// The exact best `count` rows of `table` for an OR of phrases (build_fts_or_query's form, words bare or quoted),
// best first, with a refill that ranks deeper. Other tables and other expressions are ranked by rank_by_bm25.
core::Result<Bm25Ranking> rank_top_by_bm25(Connection& connection, std::string_view table,
                                           std::string_view expression, std::size_t count,
                                           const FtsHeadOptions& options = {});

}  // namespace lumora::store
