// SyncScheduler: the integration sync scheduler's schedules, pause flag, settings and event channel, the saving
// and loading of its state (the single row of `scheduler_state`), and the changes the schedule commands and the
// auto-sync loop make to it. One exists per process once it is initialised (see scheduler_state.h).
//
// Failed runs back off: after n failures in a row the next attempt waits the interval times the back-off
// multiplier to the n-th power, at most eight intervals; a success ends the back-off.
//
// Thread-safety: every member may be called from any thread. The schedules and the pause flag have a mutex each,
// held only for in-memory work and never both at once; saves are serialised (the snapshot is taken inside the save
// lock, so the row always ends with the latest state). No lock is held while an event waits for room.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "autosync/integration_schedule.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/channel.h"
#include "core/concurrency/clock.h"
#include "store/db_pool.h"

namespace lumora::autosync {

struct SchedulerSettings {
    std::int32_t min_interval_minutes = 5;
    std::int32_t max_interval_minutes = 1440;
    float backoff_multiplier = 2.0f;
};

// Failed runs wait at most this many intervals.
inline constexpr std::int64_t kMaxBackoffIntervals = 8;

struct SyncSchedulerParts {
    std::shared_ptr<store::DbPool> pool;
    core::Sender<scheduler::SchedulerEvent> events;
    // Ends the loop; also ends a wait for room in the event channel.
    core::CancellationToken stop;
    const core::Clock* clock = nullptr;  // null: the system clock
    // Seconds of jitter added when a schedule is armed, 0 to 29; empty: uniformly random.
    std::function<int()> jitter;
    SchedulerSettings settings;
};

class SyncScheduler {
public:
    explicit SyncScheduler(SyncSchedulerParts parts);

    // Writes the current state into row 1 of `scheduler_state`; the error is the database's.
    core::Result<void> save_state();
    // Replaces the schedules and the pause flag with row 1 when there is one; an unreadable row changes nothing
    // and its reading error is returned.
    core::Result<void> load_state();
    // Queues the event, waiting for room; dropped once the forwarder is gone or the scheduler stops.
    void send_event(scheduler::SchedulerEvent event);

    ScheduleMap get_all_schedules() const;
    // Clamps the interval into the settings' limits (0 or less: 0), stores it with `enabled`, arms or clears the
    // next run, saves and then reports ScheduleUpdated. A failed save is returned (the change stays in memory).
    core::Result<void> update_schedule(IntegrationKind integration, std::int32_t interval_minutes, bool enabled);
    // Each changes the flag only when it differs: log, event, save (a save error is dropped).
    void pause();
    void resume();
    bool is_paused() const;

    // Maintenance (clearing data): while held the loop starts nothing and saves nothing; nothing is saved or
    // announced for the hold itself. The last release reads the stored state again (an emptied table empties the
    // schedules), so what was cleared meanwhile is not written back from memory.
    void hold();
    void release();
    bool is_held() const;

    // The loop's side: what is due at `now`, and the outcome of one run (each reads the clock afresh).
    std::vector<IntegrationKind> due_integrations(UtcTime now) const;
    void record_success(IntegrationKind integration);
    void record_skip(IntegrationKind integration);
    void record_failure(IntegrationKind integration);

    const core::CancellationToken& stop_token() const { return parts_.stop; }
    const core::Clock& clock() const { return *parts_.clock; }
    UtcTime now() const;

private:
    int draw_jitter() const;

    SyncSchedulerParts parts_;
    mutable std::mutex schedules_mutex_;
    ScheduleMap schedules_;  // guarded by `schedules_mutex_`
    mutable std::mutex pause_mutex_;
    bool is_paused_ = false;  // guarded by `pause_mutex_`
    int holds_ = 0;           // guarded by `pause_mutex_`
    std::mutex save_mutex_;
    mutable std::mutex jitter_mutex_;
};

}  // namespace lumora::autosync
