// The keyword index of local files (`files_fts`, an FTS5 table whose content is `files`). Triggers on `files` keep
// it: a row inserted is indexed, a row deleted is taken out with the values it was indexed with (FTS5's 'delete'),
// and a change of its id, name or excerpt is both, in the same statement as the row's own write. Every writer of
// `files` goes through them, so no caller rebuilds the index after its writes.
//
// Writers of `files` use INSERT, UPDATE, DELETE or an UPSERT (ON CONFLICT … DO UPDATE), never INSERT OR REPLACE
// / REPLACE: the row a REPLACE removes fires no delete trigger (recursive_triggers is off), and its terms would
// stay in the index.
//
// A full refill is a repair only: at open, when the database comes from a version without the triggers, when the
// table was created anew (a tokenizer change, a broken table) or when its document count differs from the rows'.
// It runs in short transactions by id, so other writers wait for one of them at most. While it runs, the single row
// of `files_fts_refill` holds the highest id indexed so far: the triggers index only rows up to it, the refill
// indexes the rest as it reaches them, and a refill stopped half-way goes on from there at the next start (unless
// the index no longer holds the rows up to the mark: then it starts again from the first row). Searches meanwhile
// find the files indexed so far.
//
// Thread-safety: stateless functions; the refill takes the write lock one short transaction at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/connection.h"

namespace lumora::store {

// One refill statement indexes rows up to this many bytes of names and excerpts (one row at least) and this many
// rows at most: the statement's work, and the index merges its writes set off, follow the text indexed rather than
// the row count.
inline constexpr std::int64_t files_fts_refill_chunk_bytes = 256 * 1024;
inline constexpr std::int64_t files_fts_refill_chunk_rows = 2000;

// Inside the caller's write transaction at open: creates the triggers and the refill mark, and starts a refill when
// the index cannot be trusted (see above).
core::Result<void> settle_files_fts(Connection& connection);

// Whether a refill is under way.
core::Result<bool> files_fts_refill_pending(Connection& connection);

// While a refill is under way, the id up to which the rows are indexed (the rows above it are not yet, and a search
// of the index does not find them); nothing when none is.
core::Result<std::optional<std::int64_t>> files_fts_indexed_through(Connection& connection);

// While a refill is under way, the rows it has not reached are read for a search's words themselves: the first this
// many above its mark (the refill goes on from there), so a search stays short on a large index.
inline constexpr std::int64_t files_fts_unreached_rows_read = 50'000;

// How a search tests the rows a refill has not reached for its words: one SQL condition per word on the rows of `f`
// (its name or excerpt holds the word, ASCII letters compared without case) with the word as its parameter ?N,
// numbered from 1 in the order of `words`, and `among`, a condition that keeps `f` to the unreached rows read (its
// parameters follow the words'). `params()` answers all of them in that order; they refer to the test, which must
// outlive the statement they are bound to.
struct UnreachedRowsTest {
    std::vector<std::string> word_tests;
    std::string among;
    std::vector<std::string> words;  // lower-cased (ASCII)
    std::int64_t indexed_through = 0;

    std::vector<Param> params() const;
};

// The test for `words` (those of build_fts_or_query, see fts_query_words) while a refill is under way; nothing when
// none is or there are no words. Every search that reads the keyword index goes through it.
core::Result<std::optional<UnreachedRowsTest>> unreached_rows_test(Connection& connection,
                                                                   const std::vector<std::string>& words);

// Empties the index and marks every row as not indexed yet, in the caller's write transaction; the first chunk of
// rows is indexed at once (the whole refill when they fit in it).
core::Result<void> start_files_fts_refill(Connection& connection);

struct FilesFtsRefillOptions {
    std::int64_t chunk_bytes = files_fts_refill_chunk_bytes;
    std::int64_t chunk_rows = files_fts_refill_chunk_rows;
    // A transaction takes chunks until it has run this long (one chunk at least, 0: one chunk each).
    std::chrono::milliseconds transaction_time{250};
    // The pause after each transaction. A writer kept waiting by SQLite's busy handler tries again every 100 ms at
    // most: transactions one after the other would leave it gaps of microseconds, which it could miss for many.
    std::chrono::milliseconds pause{110};
    // Called after each committed transaction with the rows indexed so far (tests hold the refill there).
    std::function<void(std::int64_t)> after_batch;
};

// Goes on with a pending refill until every row is indexed, one short transaction at a time; returns the rows
// indexed. Nothing pending: returns 0 and writes nothing.
core::Result<std::int64_t> continue_files_fts_refill(Connection& connection, const FilesFtsRefillOptions& options = {});

// Deletes every `files` row and empties the index without reading any excerpt, in the caller's write transaction.
// Returns the rows deleted.
core::Result<std::int64_t> delete_all_files_rows(Connection& connection);

}  // namespace lumora::store
