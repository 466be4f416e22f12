#include "orvane/runtime.h"

#include "core/concurrency/task_pool.h"

namespace orvane {

Runtime Runtime::standard() {
    static const std::shared_ptr<core::Executor> pool = std::make_shared<core::TaskPool>(256);
    return Runtime{pool, &core::system_clock()};
}

DeadlineTimer::DeadlineTimer(core::Executor& executor) : group_(executor) {}

DeadlineTimer::~DeadlineTimer() = default;  // the group cancels and joins its task

core::Result<std::unique_ptr<DeadlineTimer>> DeadlineTimer::start(core::Executor& executor, const core::Clock& clock,
                                                                  core::SteadyTime deadline,
                                                                  core::CancellationToken target) {
    std::unique_ptr<DeadlineTimer> timer(new DeadlineTimer(executor));
    auto handle = timer->group_.spawn(
        [clock = &clock, deadline, target, fired = timer->fired_](const core::CancellationToken& token) {
            if (clock->sleep_until(deadline, token)) {
                fired->store(true, std::memory_order_release);
                target.cancel();
            }
            return core::Result<void>{};
        });
    if (!handle) return core::fail(std::move(handle.error()));
    return timer;
}

core::SteadyTime deadline_after(const core::Clock& clock, std::chrono::nanoseconds duration) {
    auto now = clock.steady_now();
    if (duration.count() <= 0) return now;
    if (duration >= core::SteadyTime::max() - now) return core::SteadyTime::max();
    return now + std::chrono::duration_cast<core::SteadyTime::duration>(duration);
}

}  // namespace orvane
