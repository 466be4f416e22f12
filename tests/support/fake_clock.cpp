#include "support/fake_clock.h"

#include "core/concurrency/concurrency_error.h"

namespace testing_support {

FakeClock::FakeClock(core::SystemTime system_start)
    // Far from the steady epoch so code subtracting intervals never goes below zero.
    : steady_now_(core::SteadyTime(std::chrono::hours(24 * 365))), system_now_(system_start) {}

core::SteadyTime FakeClock::steady_now() const {
    std::lock_guard lock(mutex_);
    return steady_now_;
}

core::SystemTime FakeClock::system_now() const {
    std::lock_guard lock(mutex_);
    return system_now_;
}

core::Result<void> FakeClock::sleep_until(core::SteadyTime deadline, const core::CancellationToken& token) const {
    // Registered before the lock is taken (it may run at once) and released after it (its destructor may wait
    // for a callback that needs the lock).
    auto wake = token.on_cancel([this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return steady_now_ >= deadline || token.is_cancelled(); });
    --sleepers_;
    changed_.notify_all();
    if (steady_now_ >= deadline) return {};
    return core::fail(core::make_error(core::ConcurrencyError::Cancelled));
}

void FakeClock::advance(std::chrono::steady_clock::duration step) {
    std::lock_guard lock(mutex_);
    steady_now_ += step;
    system_now_ += std::chrono::duration_cast<core::SystemTime::duration>(step);
    changed_.notify_all();
}

void FakeClock::set_system_now(core::SystemTime now) {
    std::lock_guard lock(mutex_);
    system_now_ = now;
    changed_.notify_all();
}

std::size_t FakeClock::sleeper_count() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool FakeClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, real_timeout, [&] { return sleepers_ >= count; });
}

}  // namespace testing_support
