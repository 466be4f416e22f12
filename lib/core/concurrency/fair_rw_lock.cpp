/*
 * Grants shared or exclusive access in arrival order. A request that finds the lock free and the
 * queue empty enters at once; otherwise it queues a record and sleeps. The releasing thread then
 * admits waiters from the head, updating the holder state on their behalf before waking them.
 * Holder state and queue are guarded by mutex_, which is held only briefly, never for the lifetime
 * of a guard.
 */
#include "core/concurrency/fair_rw_lock.h"

#include "core/concurrency/wait_support.h"

namespace core {

FairRwLock::ReadGuard& FairRwLock::ReadGuard::operator=(ReadGuard&& other) noexcept {
    if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

void FairRwLock::ReadGuard::unlock() {
    // lock_ is cleared first, so a repeated unlock, or the destructor after one, releases nothing
    // twice.
    if (lock_) std::exchange(lock_, nullptr)->release_read();
}

FairRwLock::WriteGuard& FairRwLock::WriteGuard::operator=(WriteGuard&& other) noexcept {
    if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

void FairRwLock::WriteGuard::unlock() {
    if (lock_) std::exchange(lock_, nullptr)->release_write();
}

Result<FairRwLock::ReadGuard> FairRwLock::acquire_read(const CancellationToken& token, SteadyTime deadline) {
    TRY(acquire(false, token, deadline));
    return ReadGuard(this);
}

Result<FairRwLock::WriteGuard> FairRwLock::acquire_write(const CancellationToken& token, SteadyTime deadline) {
    TRY(acquire(true, token, deadline));
    return WriteGuard(this);
}

bool FairRwLock::can_enter_now(bool writer) const {
    // Anyone queued goes first, whatever the current holders would allow.
    if (!waiters_.empty() || writer_) return false;
    return !writer || readers_ == 0;
}

Result<void> FairRwLock::acquire(bool writer, const CancellationToken& token, SteadyTime deadline) {
    auto enter = [&] {
        if (writer)
            writer_ = true;
        else
            ++readers_;
    };
    {
        std::lock_guard lock(mutex_);
        if (can_enter_now(writer)) {
            enter();
            return {};
        }
    }
    auto wake = detail::wake_on_cancel(token, mutex_, changed_);
    std::unique_lock lock(mutex_);
    // The mutex was dropped since the first check, so the last holder may have left. Queueing
    // without looking again could mean waiting for a release that never comes.
    if (can_enter_now(writer)) {
        enter();
        return {};
    }
    // Lives on this stack while the queue holds its address, so it must be off the queue before
    // returning: a grant pops it, a failed wait erases it.
    Waiter self{writer};
    auto position = waiters_.insert(waiters_.end(), &self);
    auto outcome = detail::wait_with(lock, changed_, token, deadline, [&] { return self.granted; });
    // The granting thread has already counted this holder and popped the entry, so position is no
    // longer valid here.
    if (outcome == detail::WaitOutcome::Ready) return {};
    waiters_.erase(position);
    // A writer leaving the head of the queue may let the readers behind it in.
    grant_waiting();
    return fail(detail::wait_error(outcome));
}

// With the lock free and R R W R queued, both leading readers enter, then the writer stops the
// loop because readers_ is 2. The last reader stays behind it.
void FairRwLock::grant_waiting() {
    bool granted_any = false;
    while (!waiters_.empty()) {
        Waiter* next = waiters_.front();
        if (next->writer) {
            if (writer_ || readers_ != 0) break;
            writer_ = true;
        } else {
            if (writer_) break;
            ++readers_;
        }
        next->granted = true;
        granted_any = true;
        waiters_.pop_front();
        if (next->writer) break;
    }
    // All waiters share one condition variable, so all are woken and each checks its own granted
    // flag.
    if (granted_any) changed_.notify_all();
}

void FairRwLock::release_read() {
    std::lock_guard lock(mutex_);
    --readers_;
    grant_waiting();
}

void FairRwLock::release_write() {
    std::lock_guard lock(mutex_);
    writer_ = false;
    grant_waiting();
}

std::size_t FairRwLock::waiter_count() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace core
