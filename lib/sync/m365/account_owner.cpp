#include "sync/m365/account_owner.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include "graph/graph_requests.h"
#include "log/logger.h"
#include "store/background_removals.h"
#include "store/embedding_rows.h"
#include "store/retired_tables.h"
#include "store/source_type.h"

namespace lumora::sync {

namespace {

constexpr std::string_view owner_log = "m365_account";

constexpr std::string_view owner_table =
    "CREATE TABLE IF NOT EXISTS m365_data_owner ( id INTEGER PRIMARY KEY CHECK (id = 1), account_id TEXT NOT NULL, "
    "claimed_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')) )";

// The synchronised tables of the previous account, children before parents.
constexpr std::string_view account_tables[] = {
    "emails",         "email_folders",    "teams_messages", "teams_chat_members", "teams_chats",
    "teams_channels", "teams_groups",     "onenote_pages",  "onenote_sections",   "onenote_notebooks",
    "onedrive_files", "graph_cache",      "user_photos",
};

struct TokenMemo {
    std::mutex mutex;
    std::map<std::string, std::string> account_by_token;  // the latest few tokens
};

TokenMemo& memo() {
    static TokenMemo m;
    return m;
}

core::Error owner_changed_error() {
    return core::Error(SyncError::Cancelled, "the Microsoft account changed during the run");
}

class OwnerHold final : public WriteHold {
public:
    explicit OwnerHold(graph::FenceHold hold) : hold_(std::move(hold)) {}

private:
    graph::FenceHold hold_;
};

// The previous account's data, set aside in the claim's transaction and removed after it in short transactions
// (finish_account_removal): its chunks are fenced (searches leave them out from then on) and its tables retired
// (store/retired_tables.h), so every reader and writer of those tables, the next account's sync among them, finds
// only that account's rows at once, however many the previous one left.
core::Result<void> remove_account_data(store::Connection& c) {
    TRY(store::fence_bulk_removal(c, store::removal_account_chunks));
    // A table another part of the program has not created yet holds nothing to remove.
    TRY(store::retire_tables(c, account_tables));
    TRY(c.execute("DELETE FROM sync_metadata WHERE integration IN ('email', 'teams', 'onenote', 'onedrive')"));
    // The mail mirror's status row holds the user's history window too: only the time of the last run goes.
    const bool status_table =
        TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'email_sync_status'")) > 0;
    if (status_table) TRY(c.execute("UPDATE email_sync_status SET last_sync = NULL, is_syncing = 0"));
    return {};
}

}  // namespace

core::Result<std::string> signed_in_account(const graph::GraphClient& client) {
    auto token = TRY(client.get_token());
    {
        std::lock_guard lock(memo().mutex);
        if (auto found = memo().account_by_token.find(token); found != memo().account_by_token.end()) {
            return found->second;
        }
    }
    auto me = TRY(graph::get_my_profile(client));
    std::lock_guard lock(memo().mutex);
    if (memo().account_by_token.size() > 8) memo().account_by_token.clear();
    memo().account_by_token[token] = me.id;
    return me.id;
}

core::Result<std::optional<std::string>> synced_data_owner(store::DbPool& pool) {
    auto c = TRY(pool.acquire());
    TRY(c->execute(owner_table));
    auto row = TRY(c->fetch_optional("SELECT account_id FROM m365_data_owner WHERE id = 1"));
    if (!row) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(row->get<std::string>("account_id")));
}

namespace {

// The claim itself; true when another account's data was removed.
core::Result<bool> claim_in_database(store::DbPool& pool, const std::string& account) {
    auto c = TRY(pool.acquire());
    TRY(c->execute(owner_table));
    auto tx = TRY(c->begin_immediate());
    auto row = TRY(tx.connection().fetch_optional("SELECT account_id FROM m365_data_owner WHERE id = 1"));
    bool removed = false;
    if (row && TRY(row->get<std::string>("account_id")) != account) {
        TRY(remove_account_data(tx.connection()));
        removed = true;
        log::info(owner_log, "Another Microsoft account signed in: the previous account's synchronised data was removed");
    }
    TRY(tx.connection().execute(
        "INSERT INTO m365_data_owner (id, account_id) VALUES (1, ?) ON CONFLICT(id) DO UPDATE SET account_id = "
        "excluded.account_id",
        {account}));
    TRY(tx.commit());
    return removed;
}

// The previous account's chunks and rows, set aside by the claim, removed outside the owner gate so other writers
// get in between the batches. The rows go even when the chunks' removal failed; a stop ends both.
core::Result<void> finish_account_removal(store::DbPool& pool, const store::BatchPacing& pacing) {
    auto chunks = store::finish_bulk_removal(pool, store::removal_account_chunks, pacing);
    auto rows = store::remove_retired_tables(pool, pacing);
    if (!chunks) return chunks;
    return rows;
}

// After a claim that set another account's data aside: its removal, on `background` when given (the claim answers
// at once), otherwise here; a failure is logged and the next start finishes the removal.
void remove_previous_account(store::DbPool& pool, store::BackgroundRemovals* background,
                             const store::BatchPacing& pacing) {
    if (background != nullptr) {
        background->carry_on(store::removal_account_chunks, finish_account_removal);
        return;
    }
    if (auto removed = finish_account_removal(pool, pacing); !removed) {
        log::warn(owner_log, fmt::format("The previous account's data is not all removed yet (finished at the next "
                                         "start): {}",
                                         removed.error().message()));
    }
}

}  // namespace

core::Result<bool> claim_synced_data(store::DbPool& pool, store::BackgroundRemovals* background,
                                     const std::string& account, const store::BatchPacing& removal_pacing) {
    const bool removed = TRY(graph::change_owner_exclusively([&] { return claim_in_database(pool, account); }));
    if (removed) remove_previous_account(pool, background, removal_pacing);
    return removed;
}

std::uint64_t owner_epoch() { return graph::AccountFence::current().epoch(); }

core::Result<std::uint64_t> claim_synced_data_for_run(store::DbPool& pool, const std::string& account,
                                                      std::uint64_t seen, store::BackgroundRemovals* background) {
    bool stale = false;
    std::uint64_t epoch = 0;
    auto claimed = graph::change_owner_exclusively(
        [&]() -> core::Result<bool> {
            stale = !graph::AccountFence::at(seen).is_current();
            if (stale) return false;
            return claim_in_database(pool, account);
        },
        &epoch);
    if (!claimed) return core::fail(claimed.error());
    if (*claimed) remove_previous_account(pool, background, {});
    if (stale) return core::fail(owner_changed_error());
    return epoch;
}

core::Result<WriteHoldPtr> hold_owner_epoch(std::uint64_t epoch) {
    auto held = graph::AccountFence::at(epoch).hold();
    if (!held) return core::fail(held.error().is(graph::GraphError::AccountChanged) ? owner_changed_error() : held.error());
    return WriteHoldPtr(std::make_unique<OwnerHold>(std::move(*held)));
}

core::Result<WriteHoldPtr> RunOwner::hold() const {
    if (!epoch) return WriteHoldPtr{};
    return hold_owner_epoch(*epoch);
}

graph::AccountFence RunOwner::fence() const { return epoch ? graph::AccountFence::at(*epoch) : graph::AccountFence::current(); }

core::Result<void> remove_item_chunks(store::Connection& c, std::string_view content_id, std::string_view source_type) {
    auto rows = TRY(c.fetch_all("SELECT id FROM unified_embeddings WHERE content_id = ? AND source_type = ?",
                                {content_id, source_type}));
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) ids.push_back(TRY(row.get<std::int64_t>("id")));
    TRY(store::delete_vector_and_text_rows(c, ids));
    TRY(c.execute("DELETE FROM unified_embeddings WHERE content_id = ? AND source_type = ?", {content_id, source_type}));
    return {};
}

core::Result<std::size_t> remove_items_in_batches(const RunOwner& owner, store::DbPool& pool, std::string_view pick,
                                                  std::vector<store::Param> params, std::string_view remove,
                                                  std::string_view source_type, std::size_t slice,
                                                  const store::BatchPacing& pacing) {
    slice = std::max<std::size_t>(slice, 1);
    std::size_t total = 0;
    const store::WriteTransaction as_owner{
        [&](const store::WriteTransaction::Body& body) { return write_as_owner(owner, pool, body); },
        store::background_turn(pool.options().database_file)};
    TRY(store::write_in_timed_batches(
        as_owner,
        [&](store::Connection& c) -> core::Result<bool> {
            const std::size_t picked = TRY(store::remove_content_batch(c, pick, params, remove, source_type, slice));
            total += picked;
            return picked < slice;
        },
        pacing));
    return total;
}

core::Result<void> write_as_owner(const RunOwner& owner, store::DbPool& pool,
                                  const std::function<core::Result<void>(store::Connection&)>& write) {
    auto hold = TRY(owner.hold());
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    auto done = [&]() -> core::Result<void> {
        auto tx = TRY((*connection)->begin_immediate());
        TRY(write(tx.connection()));
        return tx.commit();
    }();
    if (!done) return core::fail(sync_database_error(done.error()));
    return {};
}

void reset_account_choices(config::IntegrationsConfig& integrations) {
    integrations.onedrive_sync.synced_folders.clear();
    integrations.onenote_sync.enabled_notebook_ids.clear();
    integrations.calendar_sync.enabled_calendars.clear();
    // The last synchronisations were the previous account's.
    for (auto source : {"onedrive", "sharepoint", "teams", "outlook", "onenote", "calendar"}) {
        if (auto* last = integrations.last_sync(source)) last->reset();
    }
}

}  // namespace lumora::sync
