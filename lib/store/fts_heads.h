// The exact best BM25 rows of the chunk index without reading every posting of its common words.
//
// Ranking a word found in half of a million chunks reads half a million postings; yet the best rows of a query are
// almost always among the few rows where one of its words weighs most. For each word held by many rows the index
// keeps a head per source type: the rows of that type where the word's BM25 weight (frequency and row length, at
// the mean length of the time) is above the type's floor, with the word's largest frequency; and, for the whole
// table, the floor below which every row outside the heads lies. A type's head is as deep as the type's share of
// the word's rows, and its floor never above the whole table's. Every other row holding the word weighs at most a
// bound computed from the floor at today's mean length, so a query's rows (of every type, or of the types asked
// for) are scored from the heads, the full postings of its rarer words and exact look-ups, until the n-th best
// score is above what any row not looked at could reach. Several common words that leave too many rows open are
// settled by one pass over the rows holding all of them (every other row lacks one). When the heads cannot settle
// it (or would not: four common words or more, a common word without a head yet), the best rows are kept from a
// walk of each phrase's postings (rank_best_by_bm25) and the heads of the query's words are made deeper in the
// background. Results equal rank_by_bm25's (restricted to the types asked for), ties broken by row id.
//
// Heads follow the index through notes: every writer of the full-text table notes, in its own transaction, the
// rows it writes (after writing them) and removes (before removing them), with their texts and types. Nothing is
// noted while no heads exist. Queries never write: the heads are kept by a background upkeep (one thread per
// database file, woken by every note and by queries that met a word without a head) that applies the notes (a few
// thousand a write transaction, so a bulk rewrite never holds other writers long), builds
// the heads of the common words after a fresh build or a bulk rewrite (the words queries asked for first, then
// the most common), and deepens the heads queries asked for. Rows noted and not yet applied are scored by the
// queries from the index: those removed are left out, a block of new rows is read in one pass over its row ids,
// the others are looked up. Triggers on the table's size records count every row written or removed, whoever writes:
// counts that moved past the notes mean a writer changed rows unnoted (in the same transaction as noted writes, or
// not). The heads also record the table's row and token totals and the index's structure record at their last
// upkeep: a table whose counts, structure (no note pending) or totals (those plus the notes) differ was changed
// unnoted, and is ranked in full until the upkeep has rebuilt the heads; and the rows a query takes from the heads
// are checked against their current texts.
// Thread-safety: each call uses only the connection given; the upkeep uses its own connections.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/connection.h"
#include "store/fts_bm25.h"

namespace lumora::store {

class DbPool;

struct FtsHeadOptions {
    // Rows a word must be found in to get a head, in number and as a share (1 / min_share) of the table; the rows
    // of rarer words are read in full at each query.
    std::int64_t min_rows = 4096;
    std::int64_t min_share = 32;
    // Rows a new head holds: `depth`, or one row in `depth_share` of the table if more (two common words of a
    // large table need that depth to settle); a head that could not settle a query is made four times deeper, up
    // to `max_depth`. A type's head holds that type's share of them, and at least `type_depth` rows.
    std::int64_t depth = 4096;
    std::int64_t depth_share = 64;
    std::int64_t max_depth = 1 << 16;
    std::int64_t type_depth = 4096;
    // Rows a query looks up one by one (besides the rows noted since the upkeep), at least; past them it ranks in
    // full.
    std::int64_t lookups = 8192;
    // How long one write transaction of the upkeep applies notes (one note at least): other writers wait for one.
    std::chrono::milliseconds notes_transaction_time{250};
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

struct FtsSyncOptions {
    // Row ids compared (and rewritten where they differ) in one write transaction: other writers wait for one batch
    // at most.
    std::int64_t batch = 2048;
    // Called after each batch is committed, with the last row id it covered.
    std::function<void(std::int64_t)> after_batch;
};

// Brings the full-text rows of a source type to its chunk rows (texts, content id, type and title): only the rows
// that differ are rewritten, and noted, so the heads follow; one batch of row ids a write transaction, the notes
// applied on the way when they grow many. Returns the type's chunk count.
core::Result<std::int64_t> sync_fts_rows_of_type(DbPool& pool, std::string_view source_type,
                                                 const FtsSyncOptions& options = {});

// The exact best `count` rows of `table` for an OR of phrases (build_fts_or_query's form, words bare or quoted),
// best first, with a refill that ranks deeper; with `types`, only rows of those source types (the scores being the
// whole table's, as bm25() gives them under a type filter). Other tables and other expressions are ranked by
// rank_by_bm25 (then filtered to `types`).
core::Result<Bm25Ranking> rank_top_by_bm25(Connection& connection, std::string_view table,
                                           std::string_view expression, std::size_t count,
                                           const FtsHeadOptions& options = {},
                                           std::span<const std::string> types = {});

// The ids of the chunks of `types`, ascending: the keyword rows of those types, as the writers keep them (a keyword
// row has its chunk's id and type). Read through the chunks' type index; nullopt once they pass an eighth of the
// chunks (reading them would cost more than it saves).
core::Result<std::optional<std::vector<std::int64_t>>> chunk_rows_of_types(Connection& connection,
                                                                          std::span<const std::string> types);

// One round of the upkeep on `connection`, as the background upkeep runs it: applies the notes (or drops heads
// that no longer match the table), builds the heads of the common words that have none and deepens the heads that
// queries asked for. Returns when done, or when `stop` turns true between words. `before_word` is called with each
// word whose head is to be built, before its rows are read (no transaction open then, the background writers'
// turn not taken).
core::Result<void> refresh_fts_heads(Connection& connection, const FtsHeadOptions& options = {},
                                     const std::atomic<bool>* stop = nullptr,
                                     const std::function<void(std::string_view)>& before_word = {});

// Wakes the background upkeep of `connection`'s database file (nothing for a database without a file).
void request_fts_upkeep(Connection& connection);

// Whether the background upkeep of `connection`'s database file has nothing left to do (its last round saw no
// note, request or common word without a head); for tests and benchmarks that wait for it.
core::Result<bool> fts_upkeep_idle(Connection& connection);

// Keeps the background upkeep of `connection`'s database file from writing while it lives: a round in progress is
// cut short between two of its write transactions and waited for at construction, and the rounds asked for
// meanwhile run after it. For tests and benchmarks whose writer must meet no other writer.
class FtsUpkeepHold {
public:
    explicit FtsUpkeepHold(Connection& connection);
    ~FtsUpkeepHold();
    FtsUpkeepHold(const FtsUpkeepHold&) = delete;
    FtsUpkeepHold& operator=(const FtsUpkeepHold&) = delete;

private:
    std::function<void()> release_;
};

}  // namespace lumora::store
