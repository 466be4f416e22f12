// Removals the user asks for that span a whole source (a Microsoft 365 source switched off, the files index
// cleared, every embedding dropped) and the one batching rule every bulk removal goes through.
//
// The batching rule: a removal is cut into small slices; one write transaction takes slices until it has written
// for `transaction_time` (one slice at least), commits, then pauses, so a writer kept waiting by SQLite's busy
// handler (which tries again every 100 ms at most) always finds the lock free within a batch and a pause. The
// pause is the background writers' shared turn's (store/background_turn.h): no other background writer (another
// removal, the keyword heads' upkeep the removal's deletions wake) begins a transaction within it either.
//
// A bulk removal is fenced first: one short transaction records it (`pending_bulk_removals`) together with the
// highest chunk id and row ids it covers, and from then on searches leave those chunks out, so the state the user
// asked for shows at once while the rows go batch by batch. The record goes with the last batch; a removal cut by
// an exit is finished at the next start (finish_pending_bulk_removals). Rows and chunks written after the fence
// (ids above the recorded ones) are never removed by it nor hidden.
//
// Thread-safety: every function may be called from any thread; each borrows one pool connection at a time. Two
// runs of the same removal at once are the caller's business (they would share the work, not break it).
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "store/background_turn.h"
#include "store/db_pool.h"
#include "store/source_type.h"

namespace lumora::store {

struct BatchPacing {
    // How long one write transaction takes slices (one slice at least).
    std::chrono::milliseconds transaction_time{250};
    // The pause after each committed transaction but the last.
    std::chrono::milliseconds pause{110};
    // Called after each committed transaction (a bulk removal's fence first), before the pause: tests hold the
    // removal there.
    std::function<void()> after_batch;
    // Once cancelled, the work stops after the transaction under way and starts none (ConcurrencyError::Cancelled):
    // the program's end is never held by more than one batch.
    core::CancellationToken stop = core::CancellationToken::never();
};

// One write transaction around `body`, committed when it succeeds: BEGIN IMMEDIATE on a connection, or a run
// owner's hold and then that; with the background turn of the database it writes (store/background_turn.h).
struct WriteTransaction {
    using Body = std::function<core::Result<void>(Connection&)>;
    std::function<core::Result<void>(const Body& body)> run;
    BackgroundTurn* turn = nullptr;

    WriteTransaction(std::function<core::Result<void>(const Body& body)> run, BackgroundTurn& turn)
        : run(std::move(run)), turn(&turn) {}
};

// BEGIN IMMEDIATE … COMMIT on `connection`.
WriteTransaction immediate_transactions(Connection& connection);

// Runs `slice` (a small share of the work inside the open transaction; true once nothing is left) in transactions
// paced as above, until a slice answers true. Each transaction takes the background turn first, and leaves it
// closed for the pause after its commit (the last one's too: the next background writer waits for it as well). A failure ends the work at once; the transaction it happened in is
// rolled back, the batches before it stay. So does `pacing.stop`, between two transactions.
core::Result<void> write_in_timed_batches(const WriteTransaction& transaction,
                                          const std::function<core::Result<bool>(Connection&)>& slice,
                                          const BatchPacing& pacing = {});

// Deletes the rows `select_rowids` names (a SELECT of rowids with `?`s for `params` and no LIMIT of its own),
// `slice_rows` at a time, from `table`, paced as above; the rows deleted. Rows that appear meanwhile and match are
// deleted too.
core::Result<std::int64_t> delete_rows_in_timed_batches(Connection& connection, std::string_view table,
                                                        std::string_view select_rowids,
                                                        std::span<const Param> params = {},
                                                        const BatchPacing& pacing = {}, std::int64_t slice_rows = 500);

// Whether the main schema holds a table named `table`.
core::Result<bool> table_exists(Connection& connection, std::string_view table);

// The removals that can be fenced and finished later, by name.
inline constexpr std::string_view removal_outlook = "outlook";
inline constexpr std::string_view removal_teams = "teams";
inline constexpr std::string_view removal_onenote = "onenote";
inline constexpr std::string_view removal_calendar = "calendar";
inline constexpr std::string_view removal_indexed_files = "indexed-files";
inline constexpr std::string_view removal_embeddings = "embeddings";
// Every mail's chunks, before the mail is embedded again.
inline constexpr std::string_view removal_email_embeddings = "email-embeddings";
// The chunks of the Microsoft 365 sources after another account signed in (its tables go in the claim itself).
inline constexpr std::string_view removal_account_chunks = "account-chunks";

// Whether `name` is one of the removals above.
bool is_bulk_removal(std::string_view name);

// Records the removal `name` (the fence), inside the caller's write transaction, with the highest chunk id and the
// highest rowid of each table it empties or resets: only those rows are its business, so a source switched on
// again before it ends keeps what it stores meanwhile. A removal already recorded takes the bounds of now.
// Errors: an unknown name, the database's.
core::Result<void> fence_bulk_removal(Connection& connection, std::string_view name);

// Fences `name` in a transaction of its own (unless it is recorded already) and removes what it covers in timed
// batches; the record goes with the last batch. A failure leaves the record, so the next start finishes the work.
core::Result<void> run_bulk_removal(DbPool& pool, std::string_view name, const BatchPacing& pacing = {});

// Removes what the recorded removal `name` covers (nothing when none is recorded), in timed batches; the record goes
// with the last batch. A removal fenced again meanwhile (its bounds moved) is worked through again with the new
// bounds before its record goes.
core::Result<void> finish_bulk_removal(DbPool& pool, std::string_view name, const BatchPacing& pacing = {});

// Finishes every removal recorded and not done (an exit cut it), oldest first; the names finished. One that fails
// is logged and kept for the next start; the others still run.
std::vector<std::string> finish_pending_bulk_removals(DbPool& pool, const BatchPacing& pacing = {});

// The id a new chunk takes, inside the caller's write transaction: above every chunk stored and above every bound a
// recorded removal fenced. SQLite gives a new row the highest id plus one, so once a removal has taken the highest
// chunks a new one could fall under the removal's bound, be left out of searches and be removed with the old ones.
core::Result<std::int64_t> next_chunk_id(Connection& connection);

// The chunks of `type` up to `up_to` (its id) are fenced: a removal recorded for them is under way.
struct ChunkFence {
    SourceType type = SourceType::LocalFile;
    std::int64_t up_to = 0;
};

// The fences of the recorded removals, one a type (the highest bound when several cover it); empty when none is
// pending (or the record table does not exist yet).
core::Result<std::vector<ChunkFence>> chunk_fences(Connection& connection);

// The source types whose every chunk is fenced (none stored since the fence), for searches to leave out.
core::Result<std::vector<SourceType>> fenced_source_types(Connection& connection);

// The fences of types that also hold chunks stored after the fence (the source switched on again): those types
// stay searchable and their hits at or under the bound are left out (hidden_by_fence, fence_exclusion_sql).
core::Result<std::vector<ChunkFence>> partial_chunk_fences(Connection& connection);

bool hidden_by_fence(std::span<const ChunkFence> fences, SourceType type, std::int64_t chunk_id);

// " AND NOT (…)" over `alias`'s source_type and id leaving out the fenced chunks, or empty without fences.
std::string fence_exclusion_sql(std::span<const ChunkFence> fences, std::string_view alias);

// The same over the fences recorded now: what a count of chunks shown to the user appends, so that chunks a removal
// under way has fenced count for nothing from the moment the user asked for it.
core::Result<std::string> kept_chunks_sql(Connection& connection, std::string_view alias);
core::Result<std::string> kept_chunks_sql(DbPool& pool, std::string_view alias);

// `requested` (absent: every type) without the types wholly fenced: absent again when none is.
core::Result<std::optional<std::vector<SourceType>>> searchable_source_types(
    Connection& connection, const std::optional<std::vector<SourceType>>& requested);

}  // namespace lumora::store
