// FairRwLock: a readers-writer lock that may be held across a long wait. Requests are served in arrival order:
// readers share the lock, a writer is alone, and a writer that is waiting holds back every request that came after
// it, so a stream of readers can never starve a writer. Acquiring takes a token and a deadline.
//
// Thread-safety: every member may be called from any thread; guards may be released on another thread. The lock
// must outlive its guards. Not recursive, and a reader cannot upgrade to writer (it would wait for itself).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <utility>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/deadline.h"
#include "core/error.h"

namespace core {

class FairRwLock {
public:
    // Shared access until destroyed or `unlock()`ed. Move-only.
    class [[nodiscard]] ReadGuard {
    public:
        ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        ReadGuard& operator=(ReadGuard&& other) noexcept;
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;
        ~ReadGuard() { unlock(); }
        void unlock();
        bool owns_lock() const { return lock_ != nullptr; }

    private:
        friend class FairRwLock;
        explicit ReadGuard(FairRwLock* lock) : lock_(lock) {}
        FairRwLock* lock_;
    };

    // Exclusive access until destroyed or `unlock()`ed. Move-only.
    class [[nodiscard]] WriteGuard {
    public:
        WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        WriteGuard& operator=(WriteGuard&& other) noexcept;
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;
        ~WriteGuard() { unlock(); }
        void unlock();
        bool owns_lock() const { return lock_ != nullptr; }

    private:
        friend class FairRwLock;
        explicit WriteGuard(FairRwLock* lock) : lock_(lock) {}
        FairRwLock* lock_;
    };

    FairRwLock() = default;
    FairRwLock(const FairRwLock&) = delete;
    FairRwLock& operator=(const FairRwLock&) = delete;

    // Cancelled / TimedOut when the wait ends before the lock is granted.
    Result<ReadGuard> acquire_read(const CancellationToken& token, SteadyTime deadline = no_deadline());
    Result<WriteGuard> acquire_write(const CancellationToken& token, SteadyTime deadline = no_deadline());

    // Threads queued right now (for diagnostics and tests).
    std::size_t waiter_count() const;

private:
    struct Waiter {
        bool writer;
        bool granted = false;
    };

    // Both wait the same way; `writer` says which kind of access is asked for.
    Result<void> acquire(bool writer, const CancellationToken& token, SteadyTime deadline);
    bool can_enter_now(bool writer) const;
    void grant_waiting();  // caller holds mutex_
    void release_read();
    void release_write();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::list<Waiter*> waiters_;  // oldest first
};

}  // namespace core
