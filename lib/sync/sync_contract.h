// The contract between the indexing pipeline and its synchronisation sources: the integrations, the error of every
// provider operation, what a discovery reports (new, changed, deleted and locally deleted entries, skipped parts
// of the source) and the `SyncProvider` interface itself. The pipeline drives a provider as: discover → process
// the new and changed entries into `store::SyncItem`s → store → delete → save `next_sync_state`.
//
// Thread-safety: the records are plain values. A provider is shared read-only: its operations may run on any
// thread and never change it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "store/sync_item.h"
#include "sync/sync_progress.h"
#include "sync/sync_state.h"

namespace lumora::sync {

using TimePoint = std::chrono::system_clock::time_point;

// The codes of the Microsoft 365 sources and of local files; Calendar is not a pipeline source.
enum class IntegrationKind : std::uint8_t { Calendar = 0, Email = 1, Teams = 2, OneNote = 3, OneDrive = 4, Files = 5 };

// "calendar", "email", "teams", "onenote", "onedrive", "files": logs, results, `sync_metadata` keys.
std::string_view integration_display(IntegrationKind kind);
// "calendar", "email", "teams", "one_note", "one_drive", "files": where the kind is serialised.
std::string_view integration_json_name(IntegrationKind kind);
std::string integration_kind_to_string(IntegrationKind kind);
// The kind of a display text or a JSON name; absent for any other text.
std::optional<IntegrationKind> parse_integration(std::string_view text);

enum class ChangeKind : std::uint8_t { New = 0, Modified = 1, Deleted = 2, LocallyDeleted = 3 };

struct DiscoveredItem {
    std::optional<std::int64_t> row_id;  // the stored record's row id; absent for new items
    std::string key;
    std::string parent_id;
    std::string locator;  // provider-defined; only the provider's own process step reads it back
    std::optional<TimePoint> changed_at;
    ChangeKind change = ChangeKind::New;

    bool operator==(const DiscoveredItem&) const = default;
};

struct SkippedItem {
    std::string item_id;
    std::string label;
    std::string reason;  // the Display text of the error that caused it, or why a file was left unread
    TimePoint skipped_at;
};

struct DiscoveryResult {
    std::string integration;
    std::vector<DiscoveredItem> new_items;
    std::vector<DiscoveredItem> updated_items;
    std::vector<DiscoveredItem> deleted_items;
    std::vector<DiscoveredItem> locally_deleted_items;
    std::vector<SkippedItem> skipped;
    // The places kept away, not read: a disk mounted inside a folder that is not mounted now, whose rows stay. The
    // folder's watch state names them to the user, so they are no part the run failed to read (not `skipped`).
    std::vector<std::string> away;
    std::optional<std::string> continuation_token;
    std::uint64_t unchanged_count = 0;
    // Entries the discovery itself removed with a container of theirs that is gone (not listed in deleted_items);
    // counted with the run's deletions.
    std::uint64_t removed_count = 0;
    // Every entry is a change the source saw arrive (a watched folder's queued paths, or the walk of a folder its
    // watcher asked for again), none a folder's first look or a walk of every folder: what is queued while the run
    // stores them arrived after all of them.
    bool changes_only = false;

    static DiscoveryResult make(std::string integration, std::optional<std::string> continuation_token = {});
    // Appends a skipped entry stamped with the current UTC time.
    void push_skipped(std::string_view item_id, std::string label, std::string reason);
};

// The provider errors, matched by code; the message is the Display text of each variant.
enum class SyncError {
    AuthenticationRequired,  // "authentication required"
    TokenExpired,            // "token expired"
    RateLimited,             // "rate limited, retry after {}s"
    Network,                 // "network error: {}"
    Api,                     // "API error ({}): {}"
    DeltaTokenExpired,       // "delta token expired for {}"
    Database,                // "database error: {}"
    Parse,                   // "parse error: {}"
    Provider,                // "provider error: {}"
    Cancelled,               // "cancelled"
};

core::Error sync_authentication_required();
core::Error sync_token_expired();
core::Error sync_rate_limited(std::uint64_t retry_after_secs);
core::Error sync_network_error(std::string_view detail);
core::Error sync_api_error(std::uint16_t status, std::string_view message);
core::Error sync_delta_token_expired(IntegrationKind kind);
// Keeps the database error as the cause.
core::Error sync_database_error(const core::Error& database_error);
core::Error sync_parse_error(std::string_view detail);
core::Error sync_provider_error(std::string_view detail);
core::Error sync_cancelled();
std::string sync_error_to_string(const core::Error& error);

// True when a is strictly later than b.
bool datetime_is_after(TimePoint a, TimePoint b);

using SyncItems = std::vector<std::unique_ptr<store::SyncItem>>;

// What a write of a run holds while it goes to the database (see SyncProvider::hold_writes); released when
// destroyed.
class WriteHold {
public:
    virtual ~WriteHold() = default;
    // False when an item of this container (a local file's folder) must not be written under this hold: its
    // container left the index after the run began. The item is then left out, not failed.
    virtual bool admits(std::string_view /*container*/) const { return true; }
};
using WriteHoldPtr = std::unique_ptr<WriteHold>;

class SyncProvider {
public:
    virtual ~SyncProvider() = default;

    virtual IntegrationKind sync_source() const = 0;
    virtual bool is_file_source() const = 0;
    // What changed since `state`. Cancellation ends it with SyncError::Cancelled, dropping what was gathered.
    virtual core::Result<DiscoveryResult> discover(const SyncState& state,
                                                   const core::CancellationToken& cancel) const = 0;
    // The records of the given entries (new, then updated), possibly fewer than given.
    virtual core::Result<SyncItems> process(std::span<const DiscoveredItem> items,
                                            std::shared_ptr<SyncProgress> progress,
                                            const core::CancellationToken& cancel) const = 0;
    // Changes that reached the source after this run's discovery and can be served by the run itself between its
    // batches (a watched folder's); none by default. Taken changes are confirmed by `next_sync_state`.
    virtual bool has_queued_changes() const { return false; }
    virtual core::Result<DiscoveryResult> take_queued_changes(const core::CancellationToken& /*cancel*/) const {
        return DiscoveryResult{};
    }
    // The state to save once the run's changes are stored and deleted.
    virtual SyncState next_sync_state(const SyncState& state, const DiscoveryResult& discovery) const = 0;
    // The state of `next_sync_state` as saved: called under the run's write hold right before the save, so a
    // removal in the settings that landed after it was computed (and waits for the hold) can take out what it made
    // stale. Writes nothing; unchanged by default.
    virtual SyncState settle_sync_state(SyncState next) const { return next; }
    virtual std::string_view display_name() const = 0;
    // Taken by the pipeline around each write of the run (stored items, deletions, the saved state, chunks and
    // their marks) and released right after it, never two at once on one thread. Fails with SyncError::Cancelled
    // when the run must store nothing more (the account it fetched for no longer owns the data); the run then ends
    // as cancelled. The default holds nothing.
    virtual core::Result<WriteHoldPtr> hold_writes() const { return WriteHoldPtr{}; }
    // The hold for embedding rows read from the index at `seen` (folder_fence_now(), taken before they were read):
    // it refuses what left the index after that moment and admits what was added back before it, whenever this run
    // was built. By default the run's own hold.
    virtual core::Result<WriteHoldPtr> hold_writes_since(std::uint64_t /*seen*/) const { return hold_writes(); }

protected:
    SyncProvider() = default;
};

}  // namespace lumora::sync
