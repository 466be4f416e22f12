// PipelineCoordinator: runs the indexing pipeline for one integration at a time per integration. A run claims its
// integration atomically (a second start while one runs is refused with "Pipeline already running"), gets a fresh
// cancellation token, and then: synchronises (discover, process, store, delete through the provider and the
// storage back-ends, then save the provider's next state — only after a complete pass, so an interrupted run is
// redone rather than skipped; a file source's entries are converted and stored in batches of `sync_part_size`, so
// what a stopped run stored stays stored and the next run's discovery finds it unchanged), rebuilds the files'
// full-text index, collects the content still lacking vectors and embeds it with retries. A user's cancel ends the
// run as cancelled, never as failed. Every write of the run (stored items, deletions, the saved state, chunks and
// their marks) holds the provider's write hold; a provider that refuses it (its data changed owner) ends the run as
// cancelled with nothing more stored; an item the hold does not admit (its folder was removed) is left out.
// Changes a watched source queues while a run is going, and walks asked for meanwhile (a flood, a folder added,
// the user's request), are served by that run between its batches (each batch of the sync step, each embedding
// round, which gives way to them), not after its end: through the provider registered last, so a provider built
// from newer settings (a folder added) is served beside the run that began with older ones. A walk served during
// the sync step leaves the entries the run still has to store to it; what the sync step serves is stored only,
// and embedded with the rest by the embedding rounds, so the run's own list never waits for that embedding.
// While the run (or a pass beside it) embeds, a pass on the task pool stores the changes queued meanwhile, so a
// model call in flight holds back no change's row; the run embeds what it stored once the call is over.
//
// Thread-safety: every operation may be called from any thread; runs of different integrations proceed at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/executor.h"
#include "core/error.h"
#include "embeddings/embedding_processor.h"
#include "pipeline/progress_tracker.h"
#include "store/db_pool.h"
#include "store/storage_backend.h"
#include "sync/sync_contract.h"

namespace lumora::pipeline {

enum class PipelineError {
    SyncFailed,             // "Sync failed: {}"
    Storage,                // "Storage error: {}"
    Embedding,              // "Embedding error: {}"
    Cancelled,              // "Pipeline cancelled"
    AlreadyRunning,         // "Pipeline already running"
    Configuration,          // "Configuration error: {}"
    ProviderNotFound,       // "Provider not found: {}"
    IntegrationNotRunning,  // "Integration {} is not running"
};

core::Error make_pipeline_error(PipelineError code, std::string_view detail = {});

struct PipelineResult {
    std::vector<std::string> errors;
    std::chrono::milliseconds duration{0};
    std::uint64_t items_synced = 0;
    std::uint64_t items_deleted = 0;
    std::uint64_t items_indexed = 0;
    std::uint64_t items_embedded = 0;
    std::uint64_t items_failed = 0;
    std::uint64_t items_skipped = 0;
    // Parts of the source the run could not read (a folder, chat or listing that failed or stopped early), as
    // "{label}: {reason}"; the run still succeeds, but nothing of them was deleted or refreshed. A local file over
    // its folder's size limit is listed here too (its row is stored, without its text).
    std::vector<std::string> skipped;
};

struct PipelineSettings {
    std::size_t embedding_workers = 1;
    std::int64_t pending_limit = 1000;
    bool sync_enabled = true;
    bool index_enabled = true;
    bool embeddings_enabled = true;
    bool continue_on_error = true;
    // Pause before retry n of a job that failed transiently: 2^n × this (200, 400, 800 ms).
    std::chrono::milliseconds retry_unit{100};
    // Entries of a file source converted and stored together in the sync step (see run_sync_step).
    std::size_t sync_part_size = 50;
    // A run whose list is changes the watcher saw arrive (a burst) stores its own entries before what is queued
    // while it goes, bar a few changes between its batches: see run_sync_step. False: everything queued is stored
    // before the run's next batch, as for a folder's first walk.
    bool burst_in_arrival_order = true;
    // Called on its thread after a pass beside a run stored or deleted entries (before it embeds them), with their
    // keys (a file's path): what is kept about their folders beside the index follows them then, not only at the
    // run's end. May be empty.
    std::function<void(sync::IntegrationKind, const std::vector<std::string>&)> after_served;
};

// True for embedding failures that retrying cannot mend (model, chunking, content not found, empty content,
// wrong dimension): the row is marked failed. Cancellation, time-outs and database trouble leave it pending.
bool is_permanent_embedding_error(const core::Error& error);

// The source type whose table holds an integration's records (files → LocalFile, teams → TeamsMessage, …).
store::SourceType integration_source_type(sync::IntegrationKind kind);
// Every source type an integration stores, its main one first (teams → TeamsMessage, TeamsChat); the index step
// collects pending content from all of them.
std::vector<store::SourceType> integration_source_types(sync::IntegrationKind kind);

class PipelineCoordinator {
public:
    // `processor` may be null (no embedding model): the embedding step is then left out. `task_pool` runs the
    // embedding jobs side by side; without it they run one at a time. `state_pool` keeps the sync states.
    PipelineCoordinator(std::shared_ptr<store::DbPool> pool, std::shared_ptr<store::StorageRegistry> registry,
                        std::shared_ptr<const embeddings::EmbeddingProcessor> processor, core::Executor* task_pool,
                        PipelineSettings settings, std::shared_ptr<store::DbPool> state_pool);

    // Registers the provider under its source, replacing one registered before.
    void register_provider(std::shared_ptr<const sync::SyncProvider> provider);

    core::Result<PipelineResult> coordinator_run(sync::IntegrationKind integration);

    // Cancels the integration's run; false when none is running.
    bool cancel(sync::IntegrationKind integration);
    bool is_running(sync::IntegrationKind integration) const;
    std::shared_ptr<ProgressTracker> tracker_for(sync::IntegrationKind integration);
    // Back to the initial values, unless a run is active (its tracker belongs to it).
    void reset_tracker(sync::IntegrationKind integration);
    void remove_run(sync::IntegrationKind integration);

    // What the runs of the integration served beside their own work, in total since the program started.
    struct ServedBeside {
        std::uint64_t synced = 0;
        std::uint64_t deleted = 0;
        std::uint64_t embedded = 0;
    };
    ServedBeside served_beside(sync::IntegrationKind integration) const;
    // True when the integration's run in flight, or its last run, left items not stored or deleted (kept for the
    // next run, its state not saved).
    bool any_not_stored(sync::IntegrationKind integration) const;
    // True while a run of the integration is serving queued changes or walks beside its own work (a pass beside its
    // embedding stored some that it has still to embed, too).
    bool serving_beside(sync::IntegrationKind integration) const;
    // True while a pass beside the run's embedding is storing queued changes (it needs nothing of the embedding
    // step meanwhile).
    bool storing_beside(sync::IntegrationKind integration) const;
    // The provider registered last for the integration (a run's own unless newer settings were registered since;
    // a run serves its queued changes and walks through it), or `fallback` when none is.
    std::shared_ptr<const sync::SyncProvider> serving_provider(sync::IntegrationKind integration,
                                                               std::shared_ptr<const sync::SyncProvider> fallback = {}) const;

private:
    struct SyncCounts {
        std::uint64_t synced = 0;
        std::uint64_t deleted = 0;
        std::vector<std::string> skipped;
        bool state_saved = false;  // the pass completed and its state (the changes it took) was confirmed
        std::uint64_t failed = 0;  // items a back-end refused to store
        bool disk_full = false;    // one of them because the data disk is full

        // Counts in what a pass of the same run stored, deleted and failed to store.
        template <typename Pass>
        void add_stored(const Pass& pass) {
            synced += pass.synced;
            deleted += pass.deleted;
            failed += pass.failed;
            disk_full = disk_full || pass.disk_full;
        }
    };
    struct EmbeddingStats {
        std::uint64_t processed = 0;
        std::uint64_t failed = 0;
        std::vector<std::string> errors;
        bool yielded = false;  // stopped taking jobs to let queued changes through; the rest stay pending
        std::size_t taken = 0;  // the jobs the step took (all of them unless it yielded)
        bool cut = false;  // the stop left a job undone: it stays pending for the next run
    };
    struct Served {
        std::uint64_t synced = 0;
        std::uint64_t deleted = 0;
        std::uint64_t embedded = 0;
        std::uint64_t failed = 0;
        bool disk_full = false;

        void add(const Served& other);
    };
    // Counts a serving pass for `serving_beside` while it lives.
    class ServingPass {
    public:
        ServingPass(const PipelineCoordinator& owner, sync::IntegrationKind integration);
        ~ServingPass();
        ServingPass(const ServingPass&) = delete;
        ServingPass& operator=(const ServingPass&) = delete;

    private:
        const PipelineCoordinator& owner_;
        sync::IntegrationKind integration_;
    };
    // The content ids an embedding step in flight holds: a pass beside it leaves their changes to the run.
    using HeldKeys = std::unordered_set<std::string>;
    // Changes of held rows that a pass beside an embedding step took, left for the run to write once the step is
    // over (written meanwhile, the step could mark a row embedded with its old text, or give chunks to a row gone).
    struct Deferred {
        std::shared_ptr<const sync::SyncProvider> provider;  // the pass's, whose write hold they are written under
        sync::SyncItems items;
        std::vector<sync::DiscoveredItem> deleted;
    };
    // What passes beside an embedding step stored, handed to the run when the step is over.
    struct Handover {
        Served served;
        std::vector<store::EmbeddingJob> jobs;  // in the order stored
        std::vector<Deferred> deferred;
        std::size_t passes = 0;  // passes that took changes
        std::size_t taken = 0;   // the changes they took
        std::uint64_t since = 0;  // the fence's moment before the first of them (folder_fence_now)
        // Counted for `serving_beside` from the first pass that took changes until the run has embedded them.
        std::unique_ptr<ServingPass> serving;
    };
    // One pass's storing of the changes queued: what it stored, the jobs those ask for, and what it took.
    struct QueuedPass {
        SyncCounts counts;
        std::vector<store::EmbeddingJob> jobs;
        std::size_t taken = 0;
        sync::DiscoveryResult discovery;
    };
    // What serves between the batches of a burst's run took beyond the few changes they store at once: left until
    // what arrived before it is stored, in the order taken, each entry with the provider that listed it.
    struct CarriedOver {
        struct Entry {
            std::shared_ptr<const sync::SyncProvider> provider;
            sync::DiscoveredItem item;
        };
        std::shared_ptr<const sync::SyncProvider> serving;  // the provider of the serve under way
        std::deque<Entry> entries;
        // The entries still wanted, by key: the provider of the one to store. An entry whose key is not here, or
        // here with another provider, was deleted or listed again since and is passed over.
        std::unordered_map<std::string, const sync::SyncProvider*> live;
        // Counted for `serving_beside` while entries wait: what was taken from the queue is not stored yet.
        std::unique_ptr<ServingPass> waiting;
    };
    static Served served_of(const SyncCounts& counts);
    class StoringBeside;
    // Stores converted items through their back-ends under the provider's write hold, adding to `counts`;
    // `not_stored` counts the items that found no back-end or failed; `jobs`, when given, receives the embedding
    // jobs the stored items ask for. Items whose key is `held` are moved to `deferred` instead of being stored.
    core::Result<void> store_items(const sync::SyncProvider& provider, sync::SyncItems& items, SyncCounts& counts,
                                   std::uint64_t& not_stored, const core::CancellationToken& cancel,
                                   std::vector<store::EmbeddingJob>* jobs = nullptr, const HeldKeys* held = nullptr,
                                   sync::SyncItems* deferred = nullptr) const;
    // Removes the listed entries (and their chunks) under the provider's write hold, adding to `counts`; those
    // whose key is `held` are moved to `deferred` instead.
    core::Result<void> delete_items(sync::IntegrationKind integration, const sync::SyncProvider& provider,
                                    const std::vector<sync::DiscoveredItem>& deleted, SyncCounts& counts,
                                    std::uint64_t& not_stored, const core::CancellationToken& cancel,
                                    const HeldKeys* held = nullptr,
                                    std::vector<sync::DiscoveredItem>* deferred = nullptr) const;
    // Within a run, between its batches: the changes the source queued since the run's discovery (a watched
    // folder's) are stored or deleted, made findable by keyword and, with `embed`, embedded at once (after what
    // `handed` stored beside the step before), so that they do not wait for the run to end. `confirm` once the
    // run's own sync step is over: the taken changes are saved as served, once all of them are stored. Entries for
    // which `left_to_run` answers true (given a hold of `run_provider`, the run's own) are left to the run's own
    // list. With `carried` (a burst's run), changes beyond one batch's worth are carried over instead of stored.
    using LeftToRun = std::function<bool(const sync::DiscoveredItem&, const sync::WriteHold*)>;
    core::Result<Served> serve_queued_changes(sync::IntegrationKind integration, const sync::SyncProvider& provider,
                                              bool confirm, const core::CancellationToken& cancel, bool embed,
                                              const LeftToRun& left_to_run,
                                              const sync::SyncProvider* run_provider, Handover handed,
                                              CarriedOver* carried = nullptr) const;
    // The storing half of a serve: takes the queued changes and stores or deletes them; changes of `held` rows go
    // to `deferred` (whose provider is the caller's to set).
    core::Result<QueuedPass> store_queued_changes(sync::IntegrationKind integration, const sync::SyncProvider& provider,
                                                  const core::CancellationToken& cancel, const LeftToRun& left_to_run,
                                                  const sync::SyncProvider* run_provider, const HeldKeys* held,
                                                  Deferred* deferred, CarriedOver* carried = nullptr) const;
    // Writes what passes beside a step left to the run (the step is over), adding to `served` and `jobs`.
    core::Result<void> write_deferred(sync::IntegrationKind integration, Handover& handed, Served& served,
                                      std::vector<store::EmbeddingJob>& jobs, const core::CancellationToken& cancel) const;
    // Saves the state once everything the run took is stored (see note_not_stored); a failed save is logged.
    core::Result<void> confirm_served(sync::IntegrationKind integration, const sync::SyncProvider& provider,
                                      const sync::DiscoveryResult& discovery) const;
    // Items of the integration's run in flight that were not stored or deleted, by its own list or a pass beside
    // it: while any is, no pass saves the state (which would confirm every change taken in the run, theirs too).
    void note_not_stored(sync::IntegrationKind integration, std::uint64_t count) const;
    // Saves the state a run ends with, under the provider's write hold; a failed save is logged.
    core::Result<void> save_sync_state(const sync::SyncProvider& provider, const sync::SyncState& next) const;
    // Discovers, then stores the run's list in batches, serving what is queued meanwhile before each batch. For a
    // burst (a discovery of changes only) the run's list arrived before anything queued during it: a serve stores
    // at once only what fits in one batch (a few changed files), and carries a larger take (a flood's walk) over
    // until the run's own entries are stored, so the oldest changes are stored first. The state is saved once
    // what was carried over is stored too.
    core::Result<SyncCounts> run_sync_step(sync::IntegrationKind integration, const sync::SyncProvider& provider,
                                           const std::shared_ptr<ProgressTracker>& tracker,
                                           const core::CancellationToken& cancel) const;
    // The sync step's last part for a burst: what serves carried over, a batch at a time in the order taken, through
    // the provider that listed it, with `serve_gap` before each batch; adds to `counts` and `not_stored`.
    core::Result<void> store_carried_over(sync::IntegrationKind integration, CarriedOver& carried,
                                          const std::function<core::Result<void>()>& serve_gap, SyncCounts& counts,
                                          std::uint64_t& not_stored, ProgressTracker& tracker,
                                          const core::CancellationToken& cancel) const;
    core::Result<std::vector<store::EmbeddingJob>> run_index_step(sync::IntegrationKind integration,
                                                                  ProgressTracker& tracker,
                                                                  const core::CancellationToken& cancel) const;
    // Each item's chunks are stored and marked under a write hold of `provider`; a refused hold cancels the run.
    // With `yield` given, workers take no further job once it answers true (after the first job): the step ends
    // early with `yielded` set. `read_at`, for jobs read from the index, is the fence's moment taken before they
    // were read: the hold is then the one for rows as they were at that moment (hold_writes_since), not the run's.
    EmbeddingStats run_embedding_step(const std::vector<store::EmbeddingJob>& jobs, const sync::SyncProvider& provider,
                                      ProgressTracker& tracker, const core::CancellationToken& cancel,
                                      const std::function<bool()>& yield = {},
                                      std::optional<std::uint64_t> read_at = std::nullopt) const;
    // `first`, when given, is the outcome of an attempt already made (in a batch with other items).
    core::Result<embeddings::EmbeddingResult> process_with_retry(
        const store::EmbeddingJob& job, const core::CancellationToken& cancel,
        std::optional<core::Result<embeddings::EmbeddingResult>> first = std::nullopt) const;

    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<store::StorageRegistry> registry_;
    std::shared_ptr<const embeddings::EmbeddingProcessor> processor_;
    core::Executor* task_pool_;
    PipelineSettings settings_;
    std::shared_ptr<store::DbPool> state_pool_;

    mutable std::mutex mutex_;  // guards the maps; never held across a step
    std::map<sync::IntegrationKind, std::shared_ptr<const sync::SyncProvider>> providers_;
    std::map<sync::IntegrationKind, std::shared_ptr<ProgressTracker>> trackers_;
    std::map<sync::IntegrationKind, core::CancellationToken> runs_;  // claimed integrations and their tokens
    mutable std::map<sync::IntegrationKind, int> serving_;              // serving passes going on
    mutable std::map<sync::IntegrationKind, int> storing_;              // of them, passes beside an embedding step
    mutable std::map<sync::IntegrationKind, ServedBeside> served_beside_;
    mutable std::map<sync::IntegrationKind, std::uint64_t> not_stored_;  // in the run in flight
};

}  // namespace lumora::pipeline
