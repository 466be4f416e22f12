// Clock: where code that waits on time (back-off, debounce, expiry, periodic work) reads the time and sleeps.
// Production code takes a `const Clock&` and is given `system_clock()`; tests give a hand-driven fake so such
// waits finish instantly.
//
// Thread-safety: implementations must be safe to call from any thread.
#pragma once

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/deadline.h"
#include "core/error.h"

namespace core {

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time, for intervals and deadlines.
    virtual SteadyTime steady_now() const = 0;
    // Wall-clock time, for timestamps and expiry dates.
    virtual SystemTime system_now() const = 0;

    // Sleeps until this clock's steady time reaches `deadline`; fails with ConcurrencyError::Cancelled as soon
    // as `token` is cancelled.
    virtual Result<void> sleep_until(SteadyTime deadline, const CancellationToken& token) const = 0;

    template <class Rep, class Period>
    Result<void> sleep_for(std::chrono::duration<Rep, Period> duration, const CancellationToken& token) const {
        return sleep_until(saturating_add(steady_now(), duration), token);
    }
};

// The real clock (std::chrono steady and system clocks).
const Clock& system_clock();

}  // namespace core
