// Runtime: where a run's concurrent work goes (tool calls of one step, deadline timers) and which clock it reads
// for deadlines, back-off and time-outs. Tests pass a FakeClock so time-outs happen instantly.
// DeadlineTimer: cancels a token when a clock reaches a deadline; the way a blocking wait learns of a deadline.
//
// Thread-safety: a Runtime is a value of shared handles, usable from any thread. A DeadlineTimer is owned by one
// thread; `fired` may be read from any thread.
#pragma once

#include <atomic>
#include <memory>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/clock.h"
#include "core/concurrency/executor.h"
#include "core/concurrency/task_group.h"
#include "core/error.h"

namespace orvane {

struct Runtime {
    std::shared_ptr<core::Executor> executor;
    const core::Clock* clock = &core::system_clock();

    // A process-wide task pool (grows on demand, up to 256 threads) and the real clock.
    static Runtime standard();
};

class DeadlineTimer {
public:
    // Starts a task on `executor` that cancels `target` when `clock` reaches `deadline`, unless the timer is
    // destroyed first. Fails when the executor refuses the task. `clock` must outlive the timer.
    static core::Result<std::unique_ptr<DeadlineTimer>> start(core::Executor& executor, const core::Clock& clock,
                                                              core::SteadyTime deadline,
                                                              core::CancellationToken target);
    // Stops the timer task and waits for it.
    ~DeadlineTimer();
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // True once the deadline was reached and `target` cancelled.
    bool fired() const { return fired_->load(std::memory_order_acquire); }

private:
    explicit DeadlineTimer(core::Executor& executor);

    std::shared_ptr<std::atomic<bool>> fired_ = std::make_shared<std::atomic<bool>>(false);
    core::TaskGroup group_;
};

// now + `duration` on `clock`, saturating at the end of time instead of overflowing.
core::SteadyTime deadline_after(const core::Clock& clock, std::chrono::nanoseconds duration);

}  // namespace orvane
