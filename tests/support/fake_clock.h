// FakeClock: a core::Clock that moves only when a test says so. `advance` moves both the steady and the wall
// time and wakes every sleeper whose deadline is reached, so back-off, debounce and expiry run instantly.
//
// Thread-safety: every member may be called from any thread. A test usually waits with `wait_for_sleepers` until
// the code under test is asleep, then advances.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "core/concurrency/clock.h"

namespace testing_support {

class FakeClock final : public core::Clock {
public:
    // Starts at 2024-01-01T00:00:00Z wall time unless told otherwise.
    explicit FakeClock(core::SystemTime system_start = core::SystemTime(std::chrono::seconds(1704067200)));

    core::SteadyTime steady_now() const override;
    core::SystemTime system_now() const override;
    core::Result<void> sleep_until(core::SteadyTime deadline, const core::CancellationToken& token) const override;

    // Moves both clocks forward and wakes the sleepers now due.
    void advance(std::chrono::steady_clock::duration step);
    // Sets the wall time only (a user changing the system clock); the steady time does not move.
    void set_system_now(core::SystemTime now);

    // Threads currently inside sleep_until.
    std::size_t sleeper_count() const;
    // Waits (in real time, at most `real_timeout`) until at least `count` threads sleep; false on time-out.
    bool wait_for_sleepers(std::size_t count,
                           std::chrono::milliseconds real_timeout = std::chrono::seconds(30)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    core::SteadyTime steady_now_;
    core::SystemTime system_now_;
    mutable std::size_t sleepers_ = 0;
};

}  // namespace testing_support
