#include "pipeline/pipeline_coordinator.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "core/concurrency/task_group.h"
#include "log/logger.h"
#include "store/embedding_rows.h"
#include "sync/folder_fence.h"
#include "sync/sync_state.h"

namespace lumora::pipeline {

namespace {

// The entries a file source's `process` left out: files gone since they were listed (a file it cannot read still
// gives an item). Their rows go as a deletion takes them, so a file deleted while its run went is not kept. Read
// before the items are stored (storing takes them).
std::vector<sync::DiscoveredItem> gone_since_listed(const sync::SyncProvider& provider,
                                                    std::span<const sync::DiscoveredItem> entries,
                                                    const sync::SyncItems& items) {
    std::vector<sync::DiscoveredItem> gone;
    if (!provider.is_file_source() || items.size() >= entries.size()) return gone;
    std::unordered_set<std::string_view> built;
    built.reserve(items.size());
    for (const auto& item : items) built.insert(item->key());
    for (const auto& entry : entries) {
        if (!built.contains(entry.key)) gone.push_back(entry);
    }
    return gone;
}

constexpr std::string_view pipeline_log = "pipeline";

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

void phase_complete(std::string_view phase, std::uint64_t processed, std::uint64_t failed, Clock::time_point since) {
    core::Json data = core::Json::object();
    data["phase"] = std::string(phase);
    data["items_processed"] = processed;
    data["items_failed"] = failed;
    data["elapsed_ms"] = elapsed_ms(since);
    log::write("INFO", pipeline_log, "Phase complete", data);
}

// SQLite's own text for a write refused for want of space (SQLITE_FULL), quoted by the store's errors.
bool says_disk_full(std::string_view error) { return error.find("database or disk is full") != std::string_view::npos; }

std::string disk_full_notice(std::uint64_t failed) {
    return fmt::format("El disco de datos está lleno: {} elementos no se han podido guardar. Libere espacio y se "
                       "guardarán en la próxima sincronización.",
                       failed);
}

// A provider's cancellation is the user's cancel, not a failed step.
core::Error sync_step_error(const core::Error& provider_error) {
    if (provider_error.is(sync::SyncError::Cancelled)) return make_pipeline_error(PipelineError::Cancelled);
    return make_pipeline_error(PipelineError::SyncFailed, provider_error.message()).with_cause(provider_error);
}

}  // namespace

// How often the pass beside an embedding step looks for queued changes.
constexpr auto storing_beside_poll = std::chrono::milliseconds(100);

// A pass on the task pool beside an embedding step of the run: while the step goes on, the changes queued meanwhile
// are stored (findable by keyword at once) without waiting for its model calls; changes of the rows the step holds
// are left for the run to write once the step is over. `stop` waits for a pass under way and hands over what the
// passes stored, for the run to embed.
class PipelineCoordinator::StoringBeside {
public:
    // No pass without a task pool or with the sync step off; `fallback` serves when no provider is registered.
    StoringBeside(const PipelineCoordinator& owner, sync::IntegrationKind integration,
                  std::shared_ptr<const sync::SyncProvider> fallback, const std::vector<store::EmbeddingJob>& jobs,
                  const core::CancellationToken& cancel);
    ~StoringBeside();
    StoringBeside(const StoringBeside&) = delete;
    StoringBeside& operator=(const StoringBeside&) = delete;

    // True once a pass stored changes since the last `stop`: the step may give way to them.
    bool stored_any() const { return state_->stored.load(); }
    Handover stop();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;  // guarded by `mutex`
        std::atomic<bool> stored{false};
        HeldKeys held;  // fixed before the pass starts
        Handover handover;  // guarded by `mutex`
    };
    std::shared_ptr<State> state_;
    std::optional<core::TaskGroup> group_;
    std::optional<core::TaskHandle<void>> task_;
};

core::Error make_pipeline_error(PipelineError code, std::string_view detail) {
    switch (code) {
        case PipelineError::SyncFailed: return {code, fmt::format("Sync failed: {}", detail)};
        case PipelineError::Storage: return {code, fmt::format("Storage error: {}", detail)};
        case PipelineError::Embedding: return {code, fmt::format("Embedding error: {}", detail)};
        case PipelineError::Cancelled: return {code, "Pipeline cancelled"};
        case PipelineError::AlreadyRunning: return {code, "Pipeline already running"};
        case PipelineError::Configuration: return {code, fmt::format("Configuration error: {}", detail)};
        case PipelineError::ProviderNotFound: return {code, fmt::format("Provider not found: {}", detail)};
        case PipelineError::IntegrationNotRunning: return {code, fmt::format("Integration {} is not running", detail)};
    }
    return {code, std::string(detail)};
}

store::SourceType integration_source_type(sync::IntegrationKind kind) {
    switch (kind) {
        case sync::IntegrationKind::Calendar: return store::SourceType::Calendar;
        case sync::IntegrationKind::Email: return store::SourceType::Email;
        case sync::IntegrationKind::Teams: return store::SourceType::TeamsMessage;
        case sync::IntegrationKind::OneNote: return store::SourceType::OneNotePage;
        case sync::IntegrationKind::OneDrive: return store::SourceType::OneDriveFile;
        case sync::IntegrationKind::Files: return store::SourceType::LocalFile;
    }
    return store::SourceType::LocalFile;
}

std::vector<store::SourceType> integration_source_types(sync::IntegrationKind kind) {
    if (kind == sync::IntegrationKind::Teams) return {store::SourceType::TeamsMessage, store::SourceType::TeamsChat};
    return {integration_source_type(kind)};
}

PipelineCoordinator::PipelineCoordinator(std::shared_ptr<store::DbPool> pool,
                                         std::shared_ptr<store::StorageRegistry> registry,
                                         std::shared_ptr<const embeddings::EmbeddingProcessor> processor,
                                         core::Executor* task_pool, PipelineSettings settings,
                                         std::shared_ptr<store::DbPool> state_pool)
    : pool_(std::move(pool)),
      registry_(std::move(registry)),
      processor_(std::move(processor)),
      task_pool_(task_pool),
      settings_(settings),
      state_pool_(std::move(state_pool)) {}

void PipelineCoordinator::register_provider(std::shared_ptr<const sync::SyncProvider> provider) {
    std::lock_guard lock(mutex_);
    providers_[provider->sync_source()] = std::move(provider);
}

std::shared_ptr<ProgressTracker> PipelineCoordinator::tracker_for(sync::IntegrationKind integration) {
    std::lock_guard lock(mutex_);
    auto& tracker = trackers_[integration];
    if (!tracker) tracker = std::make_shared<ProgressTracker>();
    return tracker;
}

bool PipelineCoordinator::is_running(sync::IntegrationKind integration) const {
    std::lock_guard lock(mutex_);
    return runs_.contains(integration);
}

void PipelineCoordinator::reset_tracker(sync::IntegrationKind integration) {
    std::lock_guard lock(mutex_);
    if (runs_.contains(integration)) return;
    if (const auto found = trackers_.find(integration); found != trackers_.end()) found->second->reset();
}

void PipelineCoordinator::remove_run(sync::IntegrationKind integration) {
    std::lock_guard lock(mutex_);
    trackers_.erase(integration);
    runs_.erase(integration);
}

bool PipelineCoordinator::cancel(sync::IntegrationKind integration) {
    std::lock_guard lock(mutex_);
    const auto found = runs_.find(integration);
    if (found == runs_.end()) return false;
    found->second.cancel();
    return true;
}

core::Result<PipelineResult> PipelineCoordinator::coordinator_run(sync::IntegrationKind integration) {
    const auto started = Clock::now();
    std::shared_ptr<const sync::SyncProvider> provider;
    std::shared_ptr<ProgressTracker> tracker;
    core::CancellationToken cancel;  // fresh for every run
    {
        // Claiming under one lock: two starts of one integration never both get past here.
        std::lock_guard lock(mutex_);
        if (runs_.contains(integration)) return core::fail(make_pipeline_error(PipelineError::AlreadyRunning));
        const auto found = providers_.find(integration);
        if (found == providers_.end()) {
            return core::fail(make_pipeline_error(PipelineError::ProviderNotFound, sync::integration_display(integration)));
        }
        provider = found->second;
        runs_.emplace(integration, cancel);
        not_stored_[integration] = 0;
        // A tracker made for this run just before (by the run task, for its progress events) is the run's own.
        auto& slot = trackers_[integration];
        if (!slot) slot = std::make_shared<ProgressTracker>();
        tracker = slot;
    }

    PipelineResult result;
    const auto end_cancelled = [&]() -> core::Result<PipelineResult> {
        tracker->mark_cancelled();
        remove_run(integration);
        return core::fail(make_pipeline_error(PipelineError::Cancelled));
    };
    // The handling of a failed step: false when the run must end now (`ended` then holds how).
    std::optional<core::Result<PipelineResult>> ended;
    // The first failed step's own error: a run that goes on past it still ends with that error's code and text, so
    // the window reads the same failure whether or not the run continued.
    std::optional<core::Error> first_failure;
    const auto step_failed = [&](std::string_view prefix, const core::Error& error) {
        // A step that failed while the token was set is taken for cut: the stop aborts its requests, so the
        // failure may be the stop's own.
        if (error.is(PipelineError::Cancelled) || cancel.is_cancelled()) {
            ended = end_cancelled();
            return false;
        }
        if (!settings_.continue_on_error) {
            tracker->mark_failed(error.message());
            remove_run(integration);
            ended = core::fail(error);
            return false;
        }
        if (!first_failure) first_failure = error;
        // The sync step's error already says it is one ("Sync failed: …"); only the index step's is named.
        result.errors.push_back(error.is(PipelineError::SyncFailed) ? error.message()
                                                                     : fmt::format("{}: {}", prefix, error.message()));
        return true;
    };

    // Once the sync step confirmed the changes it took, those served later in the run are confirmed as they go;
    // otherwise they are confirmed, or put back, with the rest at the next run.
    bool confirm_served = false;
    bool disk_full = false;
    if (settings_.sync_enabled) {
        if (cancel.is_cancelled()) return end_cancelled();
        const auto step_started = Clock::now();
        auto synced = run_sync_step(integration, *provider, tracker, cancel);
        result.items_failed += tracker->failed();
        if (synced) {
            result.items_synced = synced->synced;
            result.items_deleted = synced->deleted;
            result.items_skipped += synced->skipped.size();
            result.skipped = std::move(synced->skipped);
            result.items_failed += synced->failed;
            disk_full = disk_full || synced->disk_full;
            confirm_served = synced->state_saved;
            phase_complete("sync", synced->synced + synced->deleted, tracker->failed(), step_started);
        } else if (!step_failed("Sync error", synced.error())) {
            return std::move(*ended);
        }
    }

    // Rounds of at most `pending_limit` items, until a round finds the rest (a folder of 10,000 new files is
    // embedded by one run, not a thousand per run). A round that embeds nothing ends the step, so items that keep
    // failing cannot keep the run going.
    while (settings_.index_enabled) {
        if (cancel.is_cancelled()) return end_cancelled();
        const auto step_started = Clock::now();
        // The rows are embedded as they are when read, whenever the run was built: a folder removed and added back
        // since (its rows stored again by a pass beside the run) is embedded by this round, not left to a later run.
        const auto read_at = sync::folder_fence_now();
        auto jobs = run_index_step(integration, *tracker, cancel);
        if (!jobs) {
            if (!step_failed("Index error", jobs.error())) return std::move(*ended);
            break;
        }
        phase_complete("index", jobs->size(), 0, step_started);
        // Items count as indexed when they go on to be embedded: without a model the same pending items would be
        // counted again by every run, also by one that found nothing changed.
        if (!settings_.embeddings_enabled || !processor_ || jobs->empty()) break;
        result.items_indexed += jobs->size();
        if (cancel.is_cancelled()) return end_cancelled();
        const auto embed_started = Clock::now();
        tracker->set_phase(PipelinePhase::GeneratingEmbeddings);
        // Changes queued meanwhile are stored beside the round; it gives way to them between its embedding calls.
        StoringBeside beside(*this, integration, provider, *jobs, cancel);
        const auto give_way = [&] {
            return settings_.sync_enabled &&
                   (beside.stored_any() || serving_provider(integration, provider)->has_queued_changes());
        };
        const auto stats = run_embedding_step(*jobs, *provider, *tracker, cancel, give_way, read_at);
        auto handed = beside.stop();
        if (stats.failed > 0) {
            std::string first;
            for (std::size_t i = 0; i < stats.errors.size() && i < 3; ++i) {
                first += (i == 0 ? "" : ", ") + core::Json(stats.errors[i]).dump();
            }
            log::error(pipeline_log, fmt::format("Embedding phase: {} processed, {} failed. First errors: [{}]",
                                                 stats.processed, stats.failed, first));
        }
        result.items_embedded += stats.processed;
        phase_complete("embedding", stats.processed, 0, embed_started);
        if (stats.cut) return end_cancelled();
        if (stats.yielded || handed.passes > 0) {
            // The round gave way to changes queued meanwhile (or ended while some were stored beside it): they are
            // embedded now; its remaining items are still pending for the next round.
            result.items_indexed -= jobs->size() - stats.taken;
            auto served = serve_queued_changes(integration, *serving_provider(integration, provider), confirm_served,
                                               cancel, true, {}, nullptr, std::move(handed));
            if (!served) {
                if (served.error().is(PipelineError::Cancelled) || cancel.is_cancelled()) return end_cancelled();
                log::warn(pipeline_log, fmt::format("Queued changes not served during the run: {}", served.error().message()));
            } else {
                result.items_synced += served->synced;
                result.items_deleted += served->deleted;
                result.items_embedded += served->embedded;
                result.items_failed += served->failed;
                disk_full = disk_full || served->disk_full;
            }
            continue;
        }
        if (stats.processed == 0 || settings_.pending_limit <= 0 ||
            jobs->size() < static_cast<std::size_t>(settings_.pending_limit)) {
            break;
        }
    }

    // Every step ended on its own here (a cut one returned above): a stop that came after the last one does not
    // make the finished run a cancelled one.
    result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (!result.errors.empty()) {
        std::string joined;
        for (const auto& line : result.errors) joined += (joined.empty() ? "" : "; ") + line;
        auto failure = result.errors.size() == 1 && first_failure->is(PipelineError::SyncFailed)
                           ? std::move(*first_failure)
                           : make_pipeline_error(PipelineError::SyncFailed, joined).with_cause(*first_failure);
        tracker->mark_failed(failure.message());
        remove_run(integration);
        return core::fail(std::move(failure));
    }
    if (disk_full) {
        // The run itself went through; what the disk refused stays unconfirmed for the next run.
        result.errors.push_back(disk_full_notice(result.items_failed));
    }
    tracker->complete();
    remove_run(integration);
    return result;
}

core::Result<PipelineCoordinator::SyncCounts> PipelineCoordinator::run_sync_step(
    sync::IntegrationKind integration, const sync::SyncProvider& provider,
    const std::shared_ptr<ProgressTracker>& tracker, const core::CancellationToken& cancel) const {
    tracker->start();
    tracker->set_message(fmt::format("Syncing {}", provider.display_name()));
    sync::SyncState state = sync::SyncState::fresh(integration);
    if (state_pool_) {
        if (auto loaded = sync::SyncState::load(*state_pool_, integration); loaded && *loaded) state = **loaded;
    }
    tracker->set_message(fmt::format("Discovering {} items...", provider.display_name()));
    auto discovery = provider.discover(state, cancel);
    if (!discovery) return core::fail(sync_step_error(discovery.error()));
    if (cancel.is_cancelled()) return core::fail(make_pipeline_error(PipelineError::Cancelled));

    std::vector<sync::DiscoveredItem> work = discovery->new_items;
    work.insert(work.end(), discovery->updated_items.begin(), discovery->updated_items.end());
    log::info(pipeline_log, fmt::format("Discovered {} items to sync ({} new, {} updates, {} deletes, {} unchanged, {} skipped)",
                                        work.size(), discovery->new_items.size(), discovery->updated_items.size(),
                                        discovery->deleted_items.size(), discovery->unchanged_count,
                                        discovery->skipped.size()));
    if (!discovery->skipped.empty()) {
        tracker->set_message(fmt::format("Found {} items ({} skipped due to errors)", work.size(), discovery->skipped.size()));
    } else {
        tracker->set_message(fmt::format("Found {} items to sync", work.size()));
    }
    SyncCounts counts;
    counts.deleted = discovery->removed_count;
    for (const auto& skipped : discovery->skipped) {
        log::warn(pipeline_log, fmt::format("Skipped {}: {}", skipped.label, skipped.reason));
        counts.skipped.push_back(fmt::format("{}: {}", skipped.label, skipped.reason));
    }
    if (work.empty() && discovery->deleted_items.empty()) {
        tracker->set_message(counts.skipped.empty()
                                 ? std::string("No changes to sync")
                                 : fmt::format("No changes to sync ({} skipped due to errors)", counts.skipped.size()));
        // Nothing to store, but the source's cursor (a change link) may have moved on: it is saved, so the next
        // run does not read the same changes again.
        TRY(save_sync_state(provider, provider.next_sync_state(state, *discovery)));
        counts.state_saved = true;
        return counts;
    }

    tracker->set_total(work.size());
    tracker->set_message(fmt::format("Downloading {} items...", work.size()));
    // A file source's entries stand alone, so its list goes through in batches, each stored once converted: a run
    // stopped half-way (a crash, a kill) keeps what it stored, and the next discovery finds those entries
    // unchanged. Other sources' entries can belong together (the messages of one conversation): one call.
    const std::size_t part = provider.is_file_source() ? std::max<std::size_t>(settings_.sync_part_size, 1)
                                                       : std::max<std::size_t>(work.size(), 1);
    const bool in_parts = part < work.size();
    std::uint64_t not_stored = 0;
    // The entries this run still has to store: a walk served beside it leaves them to it, unless this run may no
    // longer write them (their folder was removed, and added back since, after this run began).
    std::unordered_map<std::string_view, std::size_t> position;
    std::size_t next = 0;
    const auto left_to_run = [&](const sync::DiscoveredItem& item, const sync::WriteHold* hold) {
        if (position.empty()) {
            for (std::size_t i = 0; i < work.size(); ++i) position.emplace(work[i].key, i);
        }
        const auto found = position.find(item.key);
        if (found == position.end() || found->second < next) return false;
        return !hold || hold->admits(work[found->second].parent_id);
    };
    CarriedOver carried;
    const bool in_arrival_order = settings_.burst_in_arrival_order && provider.is_file_source() && discovery->changes_only;
    // Before each batch but the first: what was queued since, stored only, so the run's own entries left to store
    // do not wait for its embedding.
    const auto serve_gap = [&]() -> core::Result<void> {
        auto serving = serving_provider(integration, nullptr);
        // Not owned: the run's own provider outlives this step.
        if (!serving) serving = std::shared_ptr<const sync::SyncProvider>(std::shared_ptr<void>(), &provider);
        if (!serving->has_queued_changes()) return {};
        carried.serving = serving;
        auto served = serve_queued_changes(integration, *serving, false, cancel, false, left_to_run, &provider,
                                           Handover{}, in_arrival_order ? &carried : nullptr);
        if (served) {
            counts.add_stored(*served);
        } else if (served.error().is(PipelineError::Cancelled) || cancel.is_cancelled()) {
            return core::fail(make_pipeline_error(PipelineError::Cancelled));
        } else {
            // A database failure: what it took is found again by the folder's next walk.
            log::warn(pipeline_log, fmt::format("Queued changes not served during the run: {}", served.error().message()));
        }
        return {};
    };
    for (std::size_t from = 0; from < work.size(); from += part) {
        next = from;
        if (from > 0) TRY(serve_gap());
        if (in_parts) tracker->begin_part(from, work.size());
        const auto entries = std::span<const sync::DiscoveredItem>(work).subspan(from, std::min(part, work.size() - from));
        auto items = provider.process(entries, tracker, cancel);
        if (!items) return core::fail(sync_step_error(items.error()));
        if (cancel.is_cancelled()) return core::fail(make_pipeline_error(PipelineError::Cancelled));
        tracker->set_message(fmt::format("Storing {} items...", items->size()));
        const auto gone = gone_since_listed(provider, entries, *items);
        TRY(store_items(provider, *items, counts, not_stored, cancel));
        TRY(delete_items(integration, provider, gone, counts, not_stored, cancel));
    }
    tracker->end_parts();
    next = work.size();
    TRY(store_carried_over(integration, carried, serve_gap, counts, not_stored, *tracker, cancel));

    if (!discovery->deleted_items.empty()) {
        tracker->set_message(fmt::format("Deleting {} items...", discovery->deleted_items.size()));
        TRY(delete_items(integration, provider, discovery->deleted_items, counts, not_stored, cancel));
        if (counts.deleted > 0) {
            log::info(pipeline_log, fmt::format("Hard deleted {} items for {}", counts.deleted, sync::integration_display(integration)));
        }
    }

    note_not_stored(integration, not_stored);
    if (any_not_stored(integration)) {
        // Saving would move the cursor past records that are not in the index.
        log::warn(pipeline_log, fmt::format("Sync state not saved: {} items were not stored or deleted", not_stored));
        return counts;
    }
    TRY(save_sync_state(provider, provider.next_sync_state(state, *discovery)));
    counts.state_saved = true;
    return counts;
}

core::Result<void> PipelineCoordinator::store_carried_over(sync::IntegrationKind integration, CarriedOver& carried,
                                                           const std::function<core::Result<void>()>& serve_gap,
                                                           SyncCounts& counts, std::uint64_t& not_stored,
                                                           ProgressTracker& tracker,
                                                           const core::CancellationToken& cancel) const {
    const std::size_t part = std::max<std::size_t>(settings_.sync_part_size, 1);
    while (!carried.entries.empty()) {
        TRY(serve_gap());
        // The oldest entries still wanted, of one provider; those deleted or listed again since are passed over.
        std::shared_ptr<const sync::SyncProvider> provider;
        std::vector<sync::DiscoveredItem> entries;
        while (!carried.entries.empty() && entries.size() < part) {
            auto& front = carried.entries.front();
            const auto live = carried.live.find(front.item.key);
            if (live == carried.live.end() || live->second != front.provider.get()) {
                carried.entries.pop_front();
                continue;
            }
            if (provider && front.provider != provider) break;
            provider = front.provider;
            carried.live.erase(live);
            entries.push_back(std::move(front.item));
            carried.entries.pop_front();
        }
        if (entries.empty()) continue;
        tracker.set_message(fmt::format("Storing {} items...", entries.size()));
        auto items = provider->process(entries, std::make_shared<ProgressTracker>(), cancel);
        if (!items) return core::fail(sync_step_error(items.error()));
        if (cancel.is_cancelled()) return core::fail(make_pipeline_error(PipelineError::Cancelled));
        SyncCounts stored;
        const auto gone = gone_since_listed(*provider, entries, *items);
        TRY(store_items(*provider, *items, stored, not_stored, cancel));
        TRY(delete_items(integration, *provider, gone, stored, not_stored, cancel));
        counts.add_stored(stored);
        {
            std::lock_guard lock(mutex_);
            served_beside_[integration].synced += stored.synced;
        }
        if (settings_.after_served && stored.synced > 0) {
            std::vector<std::string> keys;
            keys.reserve(entries.size());
            for (const auto& item : entries) keys.push_back(item.key);
            settings_.after_served(integration, keys);
        }
    }
    carried.waiting.reset();
    return {};
}

core::Result<void> PipelineCoordinator::delete_items(sync::IntegrationKind integration, const sync::SyncProvider& provider,
                                                     const std::vector<sync::DiscoveredItem>& deleted, SyncCounts& counts,
                                                     std::uint64_t& not_stored, const core::CancellationToken& cancel,
                                                     const HeldKeys* held,
                                                     std::vector<sync::DiscoveredItem>* deferred) const {
    const auto type = integration_source_type(integration);
    const auto type_name = store::source_type_name(type);
    const auto backend = registry_->find_storage_backend(type);
    for (const auto& item : deleted) {
        // Stopping here leaves the state unsaved, so the next run lists the rest again.
        if (cancel.is_cancelled()) return core::fail(make_pipeline_error(PipelineError::Cancelled));
        if (held && deferred && held->contains(item.key)) {
            deferred->push_back(item);
            continue;
        }
        auto hold = provider.hold_writes();
        if (!hold) return core::fail(sync_step_error(hold.error()));
        if (auto cleared = store::delete_content_embeddings(*pool_, item.key, type_name); !cleared) {
            // The row stays with its chunks (and its mark): removed alone, it would leave chunks without a row. The
            // state is not saved, so the next run removes both.
            ++not_stored;
            log::warn(pipeline_log, fmt::format("Failed to clear embeddings for {}: {}", item.key, cleared.error().message()));
            continue;
        }
        if (!backend) continue;
        if (auto removed = backend->remove(item.key); removed) {
            ++counts.deleted;
        } else if (!removed.error().is(store::StorageError::ContentNotFound)) {
            ++not_stored;
            log::warn(pipeline_log, fmt::format("Failed to hard delete {}: {}", item.key, removed.error().message()));
        }
    }
    return {};
}

void PipelineCoordinator::Served::add(const Served& other) {
    synced += other.synced;
    deleted += other.deleted;
    embedded += other.embedded;
    failed += other.failed;
    disk_full = disk_full || other.disk_full;
}

PipelineCoordinator::Served PipelineCoordinator::served_of(const SyncCounts& counts) {
    Served served;
    served.synced = counts.synced;
    served.deleted = counts.deleted;
    served.failed = counts.failed;
    served.disk_full = counts.disk_full;
    return served;
}

core::Result<PipelineCoordinator::QueuedPass> PipelineCoordinator::store_queued_changes(
    sync::IntegrationKind integration, const sync::SyncProvider& provider, const core::CancellationToken& cancel,
    const LeftToRun& left_to_run, const sync::SyncProvider* run_provider, const HeldKeys* held,
    Deferred* deferred, CarriedOver* carried) const {
    QueuedPass out;
    // Changes taken and then not stored must not be confirmed by a later save of the state: the next run puts
    // them back. A stop leaves the state unsaved anyway.
    const auto not_served = [&](core::Error error) {
        if (!error.is(PipelineError::Cancelled) && !cancel.is_cancelled()) note_not_stored(integration, std::max<std::size_t>(out.taken, 1));
        return error;
    };
    auto discovery = provider.take_queued_changes(cancel);
    if (!discovery) return core::fail(not_served(sync_step_error(discovery.error())));
    if (left_to_run) {
        // Under one hold of the run's own provider, the fence of a removal in between.
        auto hold = run_provider ? run_provider->hold_writes() : core::Result<sync::WriteHoldPtr>(sync::WriteHoldPtr{});
        if (!hold) return core::fail(not_served(sync_step_error(hold.error())));
        const auto theirs = [&](const sync::DiscoveredItem& item) { return left_to_run(item, hold->get()); };
        std::erase_if(discovery->new_items, theirs);
        std::erase_if(discovery->updated_items, theirs);
        std::erase_if(discovery->deleted_items, theirs);
    }
    if (carried) {
        // A deletion of an entry still carried over is done now, and the entry dropped.
        for (const auto& item : discovery->deleted_items) carried->live.erase(item.key);
        // Already carried over: stored once, as the file is then. Listed through newer settings (its folder added
        // back since), this listing is the one stored.
        const auto waiting = [&](const sync::DiscoveredItem& item) {
            const auto found = carried->live.find(item.key);
            if (found == carried->live.end()) return false;
            if (found->second == carried->serving.get()) return true;
            carried->live.erase(found);
            return false;
        };
        std::erase_if(discovery->new_items, waiting);
        std::erase_if(discovery->updated_items, waiting);
    }
    for (const auto& skipped : discovery->skipped) {
        log::warn(pipeline_log, fmt::format("Skipped {}: {}", skipped.label, skipped.reason));
    }
    std::vector<sync::DiscoveredItem> work = discovery->new_items;
    work.insert(work.end(), discovery->updated_items.begin(), discovery->updated_items.end());
    out.taken = work.size() + discovery->deleted_items.size();
    // The run's own tracker keeps showing the run.
    auto progress = std::make_shared<ProgressTracker>();
    std::uint64_t not_stored = 0;
    // A walk served here can list a whole folder: stored a batch at a time, as the run's own list is.
    const std::size_t part = std::max<std::size_t>(settings_.sync_part_size, 1);
    if (carried && work.size() > part) {
        // More than a batch (a flood's walk): it arrived after what the run still has to store, so it waits for it;
        // a few changed files go through now.
        log::info(pipeline_log, fmt::format("{} changes queued during the run wait for the run's own entries and the {} "
                                            "carried over before them",
                                            work.size(), carried->live.size()));
        for (auto& item : work) {
            carried->live[item.key] = carried->serving.get();
            carried->entries.push_back({carried->serving, std::move(item)});
        }
        work.clear();
        if (!carried->waiting) carried->waiting = std::make_unique<ServingPass>(*this, integration);
    }
    for (std::size_t from = 0; from < work.size(); from += part) {
        const auto entries = std::span<const sync::DiscoveredItem>(work).subspan(from, std::min(part, work.size() - from));
        auto items = provider.process(entries, progress, cancel);
        if (!items) return core::fail(not_served(sync_step_error(items.error())));
        if (cancel.is_cancelled()) return core::fail(make_pipeline_error(PipelineError::Cancelled));
        const auto gone = gone_since_listed(provider, entries, *items);
        if (auto stored = store_items(provider, *items, out.counts, not_stored, cancel, &out.jobs, held,
                                      deferred ? &deferred->items : nullptr);
            !stored) {
            return core::fail(not_served(stored.error()));
        }
        if (auto removed = delete_items(integration, provider, gone, out.counts, not_stored, cancel, held,
                                        deferred ? &deferred->deleted : nullptr);
            !removed) {
            return core::fail(not_served(removed.error()));
        }
    }
    if (auto removed = delete_items(integration, provider, discovery->deleted_items, out.counts, not_stored, cancel,
                                    held, deferred ? &deferred->deleted : nullptr);
        !removed) {
        return core::fail(not_served(removed.error()));
    }
    note_not_stored(integration, not_stored);
    if (settings_.after_served && out.counts.synced + out.counts.deleted > 0) {
        std::vector<std::string> keys;
        keys.reserve(out.taken);
        for (const auto& item : work) keys.push_back(item.key);
        for (const auto& item : discovery->deleted_items) keys.push_back(item.key);
        settings_.after_served(integration, keys);
    }
    out.discovery = std::move(*discovery);
    return out;
}

core::Result<void> PipelineCoordinator::write_deferred(sync::IntegrationKind integration, Handover& handed,
                                                       Served& served, std::vector<store::EmbeddingJob>& jobs,
                                                       const core::CancellationToken& cancel) const {
    std::uint64_t left = 0;
    for (const auto& deferred : handed.deferred) left += deferred.items.size() + deferred.deleted.size();
    // What is left unwritten when this stops is not confirmed by a later save of the state.
    const auto unwritten = [&](core::Error error) {
        note_not_stored(integration, left);
        handed.deferred.clear();
        return error;
    };
    // In the order the passes took them: a later change of a row overwrites an earlier one.
    for (auto& deferred : handed.deferred) {
        std::vector<std::string> keys;
        for (const auto& item : deferred.items) keys.emplace_back(item->key());
        for (const auto& item : deferred.deleted) keys.push_back(item.key);
        left -= keys.size();
        SyncCounts counts;
        std::uint64_t not_stored = 0;
        if (auto stored = store_items(*deferred.provider, deferred.items, counts, not_stored, cancel, &jobs); !stored) {
            left += keys.size();
            return core::fail(unwritten(stored.error()));
        }
        if (auto removed = delete_items(integration, *deferred.provider, deferred.deleted, counts, not_stored, cancel);
            !removed) {
            note_not_stored(integration, not_stored);
            left += deferred.deleted.size();
            return core::fail(unwritten(removed.error()));
        }
        note_not_stored(integration, not_stored);
        served.add(served_of(counts));
        if (settings_.after_served && counts.synced + counts.deleted > 0) settings_.after_served(integration, keys);
    }
    handed.deferred.clear();
    return {};
}

core::Result<void> PipelineCoordinator::confirm_served(sync::IntegrationKind integration,
                                                       const sync::SyncProvider& provider,
                                                       const sync::DiscoveryResult& discovery) const {
    if (any_not_stored(integration)) return {};
    sync::SyncState state = sync::SyncState::fresh(integration);
    if (state_pool_) {
        if (auto loaded = sync::SyncState::load(*state_pool_, integration); loaded && *loaded) state = **loaded;
    }
    return save_sync_state(provider, provider.next_sync_state(state, discovery));
}

PipelineCoordinator::StoringBeside::StoringBeside(const PipelineCoordinator& owner, sync::IntegrationKind integration,
                                                  std::shared_ptr<const sync::SyncProvider> fallback,
                                                  const std::vector<store::EmbeddingJob>& jobs,
                                                  const core::CancellationToken& cancel)
    : state_(std::make_shared<State>()) {
    if (!owner.task_pool_ || !owner.settings_.sync_enabled) return;
    for (const auto& job : jobs) state_->held.insert(job.content_id);
    group_.emplace(*owner.task_pool_);
    auto spawned = group_->spawn([owner = &owner, integration, fallback = std::move(fallback), state = state_,
                                  cancel](const core::CancellationToken&) -> core::Result<void> {
        for (;;) {
            {
                std::unique_lock lock(state->mutex);
                if (state->wake.wait_for(lock, storing_beside_poll, [&] { return state->stopping; })) break;
            }
            if (cancel.is_cancelled()) break;
            const auto provider = owner->serving_provider(integration, fallback);
            if (!provider || !provider->has_queued_changes()) continue;
            const auto started = Clock::now();
            const auto moment = sync::folder_fence_now();
            const ServingPass serving(*owner, integration);
            Deferred deferred;
            {
                std::lock_guard lock(owner->mutex_);
                ++owner->storing_[integration];
            }
            auto pass = owner->store_queued_changes(integration, *provider, cancel, {}, nullptr, &state->held, &deferred);
            {
                std::lock_guard lock(owner->mutex_);
                --owner->storing_[integration];
            }
            if (!pass) {
                if (!cancel.is_cancelled() && !pass.error().is(PipelineError::Cancelled)) {
                    log::warn(pipeline_log, fmt::format("Queued changes not stored beside the run's embedding: {}",
                                                        pass.error().message()));
                }
                continue;
            }
            if (pass->taken == 0) continue;
            const std::size_t left = deferred.items.size() + deferred.deleted.size();
            log::info(pipeline_log, fmt::format("Stored {} changes queued during the run beside its embedding: {} stored, "
                                                "{} deleted, {} left until the step is over, in {} ms",
                                                pass->taken, pass->counts.synced, pass->counts.deleted, left,
                                                elapsed_ms(started)));
            std::lock_guard lock(state->mutex);
            auto& handover = state->handover;
            if (handover.passes++ == 0) {
                handover.since = moment;
                handover.serving = std::make_unique<ServingPass>(*owner, integration);
            }
            handover.taken += pass->taken;
            handover.served.add(served_of(pass->counts));
            handover.jobs.insert(handover.jobs.end(), std::make_move_iterator(pass->jobs.begin()),
                                 std::make_move_iterator(pass->jobs.end()));
            if (left > 0) {
                deferred.provider = provider;
                handover.deferred.push_back(std::move(deferred));
            }
            state->stored = true;
        }
        return {};
    });
    if (spawned) {
        task_.emplace(std::move(*spawned));
    } else {
        // No thread to spare: the step gives way to queued changes between its calls, as without this pass.
        log::warn(pipeline_log, fmt::format("No pass beside the run's embedding: {}", spawned.error().message()));
    }
}

PipelineCoordinator::StoringBeside::~StoringBeside() { (void)stop(); }

PipelineCoordinator::Handover PipelineCoordinator::StoringBeside::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (task_) {
        (void)task_->join();
        task_.reset();
    }
    std::lock_guard lock(state_->mutex);
    state_->stored = false;
    return std::exchange(state_->handover, Handover{});
}

core::Result<PipelineCoordinator::Served> PipelineCoordinator::serve_queued_changes(
    sync::IntegrationKind integration, const sync::SyncProvider& provider, bool confirm,
    const core::CancellationToken& cancel, bool embed, const LeftToRun& left_to_run,
    const sync::SyncProvider* run_provider, Handover handed, CarriedOver* carried) const {
    const auto started = Clock::now();
    const ServingPass pass(*this, integration);
    // What passes beside the step before took of rows it held goes first: what is queued now is newer.
    Served served = handed.served;
    std::vector<store::EmbeddingJob> jobs = std::move(handed.jobs);
    TRY(write_deferred(integration, handed, served, jobs, cancel));
    auto queued = store_queued_changes(integration, provider, cancel, left_to_run, run_provider, nullptr, nullptr, carried);
    if (!queued) return core::fail(queued.error());
    served.add(served_of(queued->counts));
    jobs.insert(jobs.end(), std::make_move_iterator(queued->jobs.begin()), std::make_move_iterator(queued->jobs.end()));
    if (confirm) TRY(confirm_served(integration, provider, queued->discovery));
    if (embed && !jobs.empty() && settings_.index_enabled && settings_.embeddings_enabled && processor_) {
        // Changes that arrive while this pass embeds are stored beside it; it gives way to them between its
        // embedding calls: the jobs it does not take stay pending, for the run's next round.
        StoringBeside beside(*this, integration, serving_provider(integration, nullptr), jobs, cancel);
        const auto give_way = [&] {
            if (!settings_.sync_enabled) return false;
            const auto serving = serving_provider(integration, nullptr);
            return beside.stored_any() || (serving ? *serving : provider).has_queued_changes();
        };
        // Rows stored beside the step before are embedded as the fence stood before they were stored.
        const auto read_at = handed.passes > 0 ? std::optional<std::uint64_t>(handed.since) : std::nullopt;
        auto progress = std::make_shared<ProgressTracker>();
        const auto stats = run_embedding_step(jobs, provider, *progress, cancel, give_way, read_at);
        auto more = beside.stop();
        if (stats.cut) return core::fail(make_pipeline_error(PipelineError::Cancelled));
        served.embedded += stats.processed;
        // What was stored beside this step is embedded by the run's next round; what it left is written now.
        served.add(more.served);
        std::vector<store::EmbeddingJob> next_round;
        TRY(write_deferred(integration, more, served, next_round, cancel));
        if (confirm && more.passes > 0) TRY(confirm_served(integration, provider, queued->discovery));
    }
    log::info(pipeline_log, fmt::format("Served {} changes queued during the run: {} stored, {} deleted, {} embedded in {} ms",
                                        queued->taken + handed.taken, served.synced, served.deleted, served.embedded,
                                        elapsed_ms(started)));
    {
        std::lock_guard lock(mutex_);
        auto& total = served_beside_[integration];
        total.synced += served.synced;
        total.deleted += served.deleted;
        total.embedded += served.embedded;
    }
    return served;
}

void PipelineCoordinator::note_not_stored(sync::IntegrationKind integration, std::uint64_t count) const {
    if (count == 0) return;
    std::lock_guard lock(mutex_);
    not_stored_[integration] += count;
}

bool PipelineCoordinator::any_not_stored(sync::IntegrationKind integration) const {
    std::lock_guard lock(mutex_);
    const auto found = not_stored_.find(integration);
    return found != not_stored_.end() && found->second > 0;
}

PipelineCoordinator::ServingPass::ServingPass(const PipelineCoordinator& owner, sync::IntegrationKind integration)
    : owner_(owner), integration_(integration) {
    std::lock_guard lock(owner_.mutex_);
    ++owner_.serving_[integration_];
}

PipelineCoordinator::ServingPass::~ServingPass() {
    std::lock_guard lock(owner_.mutex_);
    --owner_.serving_[integration_];
}

std::shared_ptr<const sync::SyncProvider> PipelineCoordinator::serving_provider(
    sync::IntegrationKind integration, std::shared_ptr<const sync::SyncProvider> fallback) const {
    std::lock_guard lock(mutex_);
    const auto found = providers_.find(integration);
    return found != providers_.end() && found->second ? found->second : std::move(fallback);
}

bool PipelineCoordinator::serving_beside(sync::IntegrationKind integration) const {
    std::lock_guard lock(mutex_);
    const auto found = serving_.find(integration);
    return found != serving_.end() && found->second > 0;
}

bool PipelineCoordinator::storing_beside(sync::IntegrationKind integration) const {
    std::lock_guard lock(mutex_);
    const auto found = storing_.find(integration);
    return found != storing_.end() && found->second > 0;
}

PipelineCoordinator::ServedBeside PipelineCoordinator::served_beside(sync::IntegrationKind integration) const {
    std::lock_guard lock(mutex_);
    const auto found = served_beside_.find(integration);
    return found == served_beside_.end() ? ServedBeside{} : found->second;
}

core::Result<void> PipelineCoordinator::save_sync_state(const sync::SyncProvider& provider,
                                                        const sync::SyncState& next) const {
    if (!state_pool_) return {};
    auto hold = provider.hold_writes();
    if (!hold) return core::fail(sync_step_error(hold.error()));
    if (auto saved = sync::SyncState::save(*state_pool_, provider.settle_sync_state(next)); !saved) {
        log::warn(pipeline_log, fmt::format("Failed to save sync state: {}", saved.error().message()));
    }
    return {};
}

core::Result<void> PipelineCoordinator::store_items(const sync::SyncProvider& provider, sync::SyncItems& items,
                                                    SyncCounts& counts, std::uint64_t& not_stored,
                                                    const core::CancellationToken& cancel,
                                                    std::vector<store::EmbeddingJob>* jobs, const HeldKeys* held,
                                                    sync::SyncItems* deferred) const {
    std::map<store::SourceType, std::vector<std::unique_ptr<store::SyncItem>>> groups;
    for (auto& item : items) {
        if (held && deferred && held->contains(std::string(item->key()))) {
            deferred->push_back(std::move(item));
            continue;
        }
        groups[item->source_type()].push_back(std::move(item));
    }
    for (auto& [type, group] : groups) {
        if (cancel.is_cancelled()) return core::fail(make_pipeline_error(PipelineError::Cancelled));
        const auto backend = registry_->find_storage_backend(type);
        if (!backend) {
            not_stored += group.size();
            continue;
        }
        auto hold = provider.hold_writes();
        if (!hold) return core::fail(sync_step_error(hold.error()));
        // Items whose container left the index since the run began (a folder removed in the settings) are left
        // out under the same hold that the removal waits for.
        if (*hold) {
            std::erase_if(group, [&](const auto& item) { return !(*hold)->admits(item->common().parent); });
            if (group.empty()) continue;
        }
        const auto batch = backend->store(group);
        hold->reset();
        counts.synced += batch.created.size() + batch.updated.size();
        not_stored += batch.failed.size();
        counts.failed += batch.failed.size();
        if (jobs) jobs->insert(jobs->end(), batch.embedding_jobs.begin(), batch.embedding_jobs.end());
        for (const auto& failed : batch.failed) {
            log::warn(pipeline_log, fmt::format("Failed to store {}: {}", failed.key, failed.error));
            counts.disk_full = counts.disk_full || says_disk_full(failed.error);
        }
    }
    if (cancel.is_cancelled()) return core::fail(make_pipeline_error(PipelineError::Cancelled));
    return {};
}

core::Result<std::vector<store::EmbeddingJob>> PipelineCoordinator::run_index_step(
    sync::IntegrationKind integration, ProgressTracker& tracker, const core::CancellationToken& cancel) const {
    tracker.set_phase(PipelinePhase::Indexing);
    tracker.set_message("Indexing items");
    tracker.set_message("Checking for items needing embeddings...");
    // Up to `pending_limit` jobs over all the integration's tables, main table first (a limit of 0 or below is
    // passed on as it is). A further table without a back-end is passed over: none of its items was stored either.
    const auto types = integration_source_types(integration);
    std::vector<store::EmbeddingJob> pending;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const auto backend = registry_->find_storage_backend(types[i]);
        if (!backend) {
            if (i == 0) {
                return core::fail(make_pipeline_error(PipelineError::ProviderNotFound, store::source_type_name(types[i])));
            }
            continue;
        }
        std::int64_t wanted = settings_.pending_limit;
        if (wanted > 0) {
            wanted -= static_cast<std::int64_t>(pending.size());
            if (wanted <= 0) break;
        }
        auto found = backend->pending_embeddings(wanted);
        if (!found) {
            return core::fail(make_pipeline_error(PipelineError::Storage, found.error().message()).with_cause(found.error()));
        }
        pending.insert(pending.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    }
    log::info(pipeline_log, fmt::format("Found {} items pending embeddings", pending.size()));
    if (pending.empty()) {
        tracker.set_message("No items need embeddings");
        return std::vector<store::EmbeddingJob>{};
    }
    tracker.set_message(fmt::format("Preparing {} items for embeddings", pending.size()));
    tracker.set_total(pending.size());
    std::vector<store::EmbeddingJob> jobs;
    for (auto& job : pending) {
        if (cancel.is_cancelled()) return core::fail(make_pipeline_error(PipelineError::Cancelled));
        jobs.push_back(std::move(job));
        tracker.advance();
    }
    return jobs;
}

}  // namespace lumora::pipeline
