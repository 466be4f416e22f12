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
// Heads follow the index through notes: every writer of the full-text table notes, in its own transaction, the
// rows it writes (after writing them) and removes (before removing them), with their texts; a query applies the
// notes (their words counted in or out, the heads updated) before it trusts the heads; rows noted after that are
// looked up. Nothing is noted while no heads exist. The heads also keep the table's row and token totals: a table
// whose totals differ from those plus the notes was changed unnoted (made again, say), and its heads are dropped
// and rebuilt as words are searched. Heads are built when a query first uses a common word (one pass over its
// postings).
// Thread-safety: each call uses only the connection given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// Creates the head tables (and drops the change triggers an earlier version kept on the full-text table).
core::Result<void> ensure_fts_heads(Connection& connection);

// What a writer did to full-text rows: noted after writing them, before removing them.
enum class FtsRowChange { Written, Removed };

// Notes the full-text rows of these chunk ids (absent ones are ignored).
core::Result<void> note_fts_rows(Connection& connection, std::span<const std::int64_t> ids, FtsRowChange change);

// Notes the full-text rows of a source type's chunks, or of every chunk.
core::Result<void> note_fts_rows_of_type(Connection& connection, std::string_view source_type, FtsRowChange change);
core::Result<void> note_all_fts_rows(Connection& connection, FtsRowChange change);

// The exact best `count` rows of `table` for an OR of phrases (build_fts_or_query's form, words bare or quoted),
// best first, with a refill that ranks deeper. Other tables and other expressions are ranked by rank_by_bm25.
core::Result<Bm25Ranking> rank_top_by_bm25(Connection& connection, std::string_view table,
                                           std::string_view expression, std::size_t count,
                                           const FtsHeadOptions& options = {});

}  // namespace lumora::store
