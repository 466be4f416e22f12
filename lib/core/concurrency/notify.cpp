/*
 * Each waiter queues the address of a flag on its own stack. A notifier sets the flag and removes
 * the entry under mutex_, so a notification belongs to one particular thread even though the
 * shared condition variable wakes them all. With nobody queued, notify_one leaves a permit for a
 * later wait.
 */
#include "core/concurrency/notify.h"

#include "core/concurrency/wait_support.h"

namespace core {

void Notify::notify_one() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
        // A flag, not a counter: three calls with nobody waiting still let only one wait through.
        permit_ = true;
        return;
    }
    waiters_.front()->notified = true;
    waiters_.pop_front();
    changed_.notify_all();
}

void Notify::notify_waiters() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) return;
    for (Waiter* waiter : waiters_) waiter->notified = true;
    waiters_.clear();
    changed_.notify_all();
}

Result<void> Notify::wait(const CancellationToken& token, SteadyTime deadline) {
    {
        std::lock_guard lock(mutex_);
        if (permit_) {
            permit_ = false;
            return {};
        }
    }
    auto wake = detail::wake_on_cancel(token, mutex_, changed_);
    std::unique_lock lock(mutex_);
    // A notify_one between the two locked sections found no waiter and stored a permit, so look
    // again before queueing.
    if (permit_) {
        permit_ = false;
        return {};
    }
    Waiter self;
    auto position = waiters_.insert(waiters_.end(), &self);
    auto outcome = detail::wait_with(lock, changed_, token, deadline, [&] { return self.notified; });
    if (outcome == detail::WaitOutcome::Ready) return {};
    waiters_.erase(position);  // not notified, so still queued
    return fail(detail::wait_error(outcome));
}

std::size_t Notify::waiter_count() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace core
