// Notify: wakes waiting threads without carrying data ("there is new work", "the config changed").
// `notify_one()` wakes the longest-waiting thread, or, when nobody waits, stores a single permit that the next
// `wait` consumes at once: a notification sent just before the waiter arrives is never lost (permits do not add
// up). `notify_waiters()` wakes every thread waiting at that moment and stores nothing.
//
// Thread-safety: every member may be called from any thread. A waiter that was notified returns success even if
// its token is cancelled at the same moment, so a notification is never swallowed by a failed wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/deadline.h"
#include "core/error.h"

namespace core {

class Notify {
public:
    Notify() = default;
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    void notify_one();
    void notify_waiters();

    // Returns when notified (or a permit was stored); Cancelled / TimedOut otherwise.
    Result<void> wait(const CancellationToken& token, SteadyTime deadline = no_deadline());

    // Threads queued right now (for diagnostics and tests).
    std::size_t waiter_count() const;

private:
    struct Waiter {
        bool notified = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Waiter*> waiters_;  // oldest first
    bool permit_ = false;
};

}  // namespace core
