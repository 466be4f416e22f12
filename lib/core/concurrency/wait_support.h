// Internal helpers for the blocking primitives of this module: a condition-variable wait that also ends on a
// cancelled token or a passed deadline. Not for use outside lib/core/concurrency.
//
// The pattern, in this order, avoids both lost wake-ups and deadlocks:
//   auto wake = wake_on_cancel(token, mutex_, cv_);   // before taking the lock: it may run at once
//   std::unique_lock lock(mutex_);                     // declared after `wake`, so released before it
//   auto outcome = wait_with(lock, cv_, token, deadline, [&] { return ready; });
// The callback takes the mutex before notifying, so a cancel cannot slip between the check and the wait; the
// registration is destroyed after the lock is released, because its destructor may wait for a callback that
// needs that same mutex.
#pragma once

#include <condition_variable>
#include <mutex>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/concurrency_error.h"
#include "core/concurrency/deadline.h"

namespace core::detail {

enum class WaitOutcome { Ready, Cancelled, TimedOut };

inline CancelRegistration wake_on_cancel(const CancellationToken& token, std::mutex& mutex,
                                         std::condition_variable& cv) {
    return token.on_cancel([&mutex, &cv] {
        std::lock_guard lock(mutex);
        cv.notify_all();
    });
}

// `ready` wins over cancellation and time-out, so a value that arrived is never dropped for a late cancel.
template <class Ready>
WaitOutcome wait_with(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const CancellationToken& token,
                      SteadyTime deadline, Ready ready) {
    for (;;) {
        if (ready()) return WaitOutcome::Ready;
        if (token.is_cancelled()) return WaitOutcome::Cancelled;
        if (deadline == no_deadline()) {
            cv.wait(lock);
        } else {
            if (std::chrono::steady_clock::now() >= deadline) return WaitOutcome::TimedOut;
            cv.wait_until(lock, deadline);
        }
    }
}

inline Error wait_error(WaitOutcome outcome) {
    return make_error(outcome == WaitOutcome::Cancelled ? ConcurrencyError::Cancelled : ConcurrencyError::TimedOut);
}

}  // namespace core::detail
