// SchedulerState: the process's one integration sync scheduler, created on first initialisation from the stored
// state, with its event forwarder ("scheduler://event") and its auto-sync loop started beside it. Start-up
// initialises it; the front end's initialise command finds it ready (or retries when the stored state could not be
// read at start-up). The slot is filled once and never emptied.
//
// Thread-safety: every member may be called from any thread; initialisations are serialised, and only one of any
// number of concurrent calls creates the scheduler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "autosync/auto_sync_loop.h"
#include "autosync/sync_scheduler.h"
#include "core/concurrency/executor.h"
#include "core/event_sink.h"

namespace lumora::autosync {

struct AutoSyncServices {
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<core::EventSink> events;  // null: events are dropped
    RunScheduledSync run;
    core::Executor* executor = nullptr;  // runs the forwarder and the loop
    // The loop's stop token: a child of the process's shutdown token, so the loop ends with the program.
    core::CancellationToken stop;
    const core::Clock* clock = nullptr;  // null: the system clock
    std::chrono::milliseconds tick = kAutoSyncTick;
    std::function<int()> jitter;  // empty: uniformly random 0–29 s
};

class SchedulerState {
public:
    explicit SchedulerState(AutoSyncServices services);

    // The running scheduler, or null before the first successful initialisation.
    std::shared_ptr<SyncScheduler> scheduler() const;
    // Creates, loads and starts the scheduler unless one runs already. Failure: "Failed to load scheduler state: {}"
    // (the slot stays empty and nothing is left running).
    core::Result<void> initialize();

private:
    AutoSyncServices services_;
    mutable std::mutex slot_mutex_;
    std::shared_ptr<SyncScheduler> scheduler_;  // guarded by `slot_mutex_`
    std::mutex init_mutex_;                     // serialises initialisations
};

}  // namespace lumora::autosync
