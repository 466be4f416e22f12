// Which Microsoft account the synchronised Microsoft 365 data belongs to. The pipeline claims the data for the
// signed-in account before a run; when another account signs in, everything the previous one synchronised (mail,
// Teams, OneNote, OneDrive rows, their chunks and sync states) is removed first, so neither the next run nor the
// tools ever show one account's data to another. The tools compare the signed-in account with the owner before
// they read the index.
//
// The account is the Graph user id of /me, remembered per access token so a token costs one request.
//
// A run may still be going when the owner changes. Every write of a Microsoft 365 run (its provider's and the
// pipeline's) holds the account fence (graph/account_fence.h, which every other writer and Graph client of these
// sources goes through too) for the epoch its run was claimed under; a change of owner waits until no write
// holds the gate, removes the data and moves the epoch on, admitting no new hold meanwhile. A run that began for
// the previous owner finds its epoch stale at its next write, stores nothing more and ends as cancelled.
//
// Thread-safety: every function may be called from any thread; the token memo and the gate are guarded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/integrations_config.h"
#include "core/error.h"
#include "graph/account_fence.h"
#include "graph/graph_client.h"
#include "store/bulk_removal.h"
#include "store/db_pool.h"
#include "store/embedding_rows.h"
#include "sync/sync_contract.h"

namespace lumora::store {
class BackgroundRemovals;
}  // namespace lumora::store

namespace lumora::sync {

// The Graph user id of the client's signed-in account.
core::Result<std::string> signed_in_account(const graph::GraphClient& client);

// The account the stored data was synchronised for; not set before the first claim.
core::Result<std::optional<std::string>> synced_data_owner(store::DbPool& pool);

// Makes `account` the owner; when another account owned the data, removes that data first (with the cached
// calendar answers, user photos and the mail mirror's last-run time). True when data was removed. Called when a
// sign-in completes, so nothing of the previous account is shown or searchable from then on, and again before each
// run. The claim's short transaction sets the previous account's data aside: its chunks are fenced (left out of every
// search) and its tables retired (store/retired_tables.h: empty ones take their names, so no reader or writer meets
// the old rows); both are then removed after the claim in short transactions, other writers getting in between:
// on `background` when given (the program's; this returns once the claim is in, and the removal runs there, stopped
// by the program's end), otherwise here, paced by `removal_pacing` (store/bulk_removal.h). A removal cut by an exit
// is finished at the next start.
core::Result<bool> claim_synced_data(store::DbPool& pool, store::BackgroundRemovals* background,
                                     const std::string& account, const store::BatchPacing& removal_pacing = {});
inline core::Result<bool> claim_synced_data(store::DbPool& pool, const std::string& account,
                                            const store::BatchPacing& removal_pacing = {}) {
    return claim_synced_data(pool, nullptr, account, removal_pacing);
}

// The epoch of the current owner; it moves on at every change of owner.
std::uint64_t owner_epoch();

// For a run about to start: claims the data for `account` (as claim_synced_data) unless the owner changed after
// `seen`, the epoch read before the account was; returns the epoch the run's writes hold. When the owner changed
// meanwhile the account may be the previous one: fails with SyncError::Cancelled. Another account's data goes on
// `background` when given, as in claim_synced_data, so the run starts at once.
core::Result<std::uint64_t> claim_synced_data_for_run(store::DbPool& pool, const std::string& account,
                                                      std::uint64_t seen,
                                                      store::BackgroundRemovals* background = nullptr);

// A hold of the owner gate for a run of `epoch`; SyncError::Cancelled when the owner changed since. A thread that
// already holds the gate gets a further hold at once (a change of owner waiting for it would otherwise never run).
core::Result<WriteHoldPtr> hold_owner_epoch(std::uint64_t epoch);

// The owner epoch a provider's run writes under; a provider built without one (no claim, as in tests of the
// provider alone) holds nothing.
struct RunOwner {
    std::optional<std::uint64_t> epoch;

    core::Result<WriteHoldPtr> hold() const;
    // The fence of the run's epoch, for its Graph clients (the current one when the provider has no claim).
    graph::AccountFence fence() const;
};

// One write transaction of a provider under the run's owner hold: a refused hold is SyncError::Cancelled, a
// database failure SyncError::Database.
core::Result<void> write_as_owner(const RunOwner& owner, store::DbPool& pool,
                                  const std::function<core::Result<void>(store::Connection&)>& write);

// A bulk removal (store::remove_content_batch: the items `pick` names, with their chunks), `slice` items at a time in
// transactions bounded by time with a pause between them (store/bulk_removal.h), every one under the run's owner
// hold; a stop between them leaves only whole items, and the same call again goes on from there. Returns how many
// items went.
core::Result<std::size_t> remove_items_in_batches(const RunOwner& owner, store::DbPool& pool, std::string_view pick,
                                                  std::vector<store::Param> params, std::string_view remove,
                                                  std::string_view source_type,
                                                  std::size_t slice = store::removal_slice_items,
                                                  const store::BatchPacing& pacing = {});

// The chunks of one item (their vector and keyword rows first), inside the caller's transaction.
core::Result<void> remove_item_chunks(store::Connection& c, std::string_view content_id, std::string_view source_type);

// The choices of the synchronisation settings that name one account's items (the OneDrive folders, the OneNote
// notebooks, the calendars) and the last-synchronisation times, back to their defaults when another account takes
// over.
void reset_account_choices(config::IntegrationsConfig& integrations);

}  // namespace lumora::sync
