// CronRunner: the background task that makes scheduled prompts fire. Every poll interval (first poll at once) it
// asks the store for the enabled tasks whose next run has come and runs them one after another, each to its end,
// through `run_scheduled_task`. Ticks missed while a run lasts fire back to back afterwards. It ends when its
// token is cancelled; a cancellation seen between two due tasks leaves the rest unrun (still due in the table).
//
// A task whose outcome could not be written keeps its old next run and would be run again at every poll; the
// runner instead keeps it aside, in memory, for a back-off that starts at 5 minutes and doubles up to 1 hour, and
// forgets the back-off once an outcome of the task is written.
//
// Thread-safety: `run` is meant for one thread; `poll_once` may be called from any thread, and polls never
// overlap: each holds the runner's run lock for its whole duration, so two scheduled runs never execute at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "core/concurrency/async_mutex.h"
#include "core/concurrency/cancellation_token.h"
#include "scheduler/runner/scheduled_run.h"

namespace lumora::scheduler {

struct CronRunnerOptions {
    std::chrono::nanoseconds poll_interval = std::chrono::seconds(30);
    std::chrono::nanoseconds first_backoff = std::chrono::minutes(5);
    std::chrono::nanoseconds max_backoff = std::chrono::hours(1);
};

class CronRunner {
public:
    explicit CronRunner(ScheduledRunServices services, CronRunnerOptions options = {});

    // The loop; returns once `stop` is cancelled.
    void run(const core::CancellationToken& stop);
    // One poll; returns how many tasks were run.
    std::size_t poll_once(const core::CancellationToken& stop);

    const ScheduledRunServices& services() const { return services_; }

private:
    struct Backoff {
        core::SteadyTime not_before;
        std::chrono::nanoseconds delay;
    };

    ScheduledRunServices services_;
    CronRunnerOptions options_;
    core::AsyncMutex run_lock_;
    std::map<std::string, Backoff> backoff_;  // guarded by `run_lock_`
};

}  // namespace lumora::scheduler
