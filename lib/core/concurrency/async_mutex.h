// AsyncMutex: a mutex that may be held across a long wait (a network call, a user's approval), unlike std::mutex.
// Acquiring takes a token and a deadline, so a thread queued behind a slow holder can give up. Waiters are served
// strictly first come, first served; the lock is handed straight to the next waiter on release.
//
// Thread-safety: every member may be called from any thread; a Guard may be released on another thread than the
// one that acquired it. The mutex must outlive its guards. Not recursive: acquiring again from the holder waits
// for itself until its token or deadline ends the wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/deadline.h"
#include "core/error.h"

namespace core {

class AsyncMutex {
public:
    // Holds the lock until destroyed or `unlock()`ed. Move-only.
    class [[nodiscard]] Guard {
    public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        void unlock();
        bool owns_lock() const { return mutex_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the lock in arrival order; Cancelled / TimedOut when the wait ends first.
    Result<Guard> acquire(const CancellationToken& token, SteadyTime deadline = no_deadline());
    // The lock if it is free and nobody queues for it.
    std::optional<Guard> try_acquire();

    // Threads queued right now (for diagnostics and tests).
    std::size_t waiter_count() const;

private:
    struct Waiter {
        bool granted = false;
    };
    void release();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool locked_ = false;
    std::list<Waiter*> waiters_;  // oldest first
};

}  // namespace core
