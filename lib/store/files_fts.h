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
// It runs in batches by id, each its own short transaction, so other writers wait for one batch at most. While it
// runs, the single row of `files_fts_refill` holds the highest id indexed so far: the triggers index only rows up
// to it, the refill indexes the rest as it reaches them, and a refill stopped half-way goes on from there at the
// next start. Searches meanwhile find the files indexed so far.
//
// Thread-safety: stateless functions; the refill takes the write lock one batch at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "core/error.h"
#include "store/connection.h"

namespace lumora::store {

// Rows per refill transaction: 2,000 excerpts of 5,000 characters are indexed in well under a second.
inline constexpr std::int64_t files_fts_refill_batch = 2000;

// Inside the caller's write transaction at open: creates the triggers and the refill mark, and starts a refill when
// the index cannot be trusted (see above). A refill of at most `files_fts_refill_batch` rows is done at once.
core::Result<void> settle_files_fts(Connection& connection);

// Whether a refill is under way.
core::Result<bool> files_fts_refill_pending(Connection& connection);

// Empties the index and marks every row as not indexed yet, in the caller's write transaction (done at once when
// the table has at most `files_fts_refill_batch` rows).
core::Result<void> start_files_fts_refill(Connection& connection);

struct FilesFtsRefillOptions {
    std::int64_t batch_rows = files_fts_refill_batch;
    // Called after each committed batch with the rows indexed so far (tests hold the refill there).
    std::function<void(std::int64_t)> after_batch;
};

// Goes on with a pending refill until every row is indexed, one batch per transaction; returns the rows indexed.
// Nothing pending: returns 0 and writes nothing.
core::Result<std::int64_t> continue_files_fts_refill(Connection& connection, const FilesFtsRefillOptions& options = {});

// Deletes every `files` row and empties the index without reading any excerpt, in the caller's write transaction.
// Returns the rows deleted.
core::Result<std::int64_t> delete_all_files_rows(Connection& connection);

}  // namespace lumora::store
