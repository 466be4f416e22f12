#include "core/concurrency/async_mutex.h"

#include "core/concurrency/wait_support.h"

namespace core {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() {
    if (mutex_) std::exchange(mutex_, nullptr)->release();
}

Result<AsyncMutex::Guard> AsyncMutex::acquire(const CancellationToken& token, SteadyTime deadline) {
    if (auto guard = try_acquire()) return std::move(*guard);
    auto wake = detail::wake_on_cancel(token, mutex_, changed_);
    std::unique_lock lock(mutex_);
    if (!locked_ && waiters_.empty()) {
        locked_ = true;
        return Guard(this);
    }
    Waiter self;
    auto position = waiters_.insert(waiters_.end(), &self);
    auto outcome = detail::wait_with(lock, changed_, token, deadline, [&] { return self.granted; });
    // Once granted the lock is ours even if the token was cancelled meanwhile: handing it back would be a lost
    // release.
    if (outcome == detail::WaitOutcome::Ready) return Guard(this);
    waiters_.erase(position);
    return fail(detail::wait_error(outcome));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_acquire() {
    std::lock_guard lock(mutex_);
    if (locked_ || !waiters_.empty()) return std::nullopt;
    locked_ = true;
    return Guard(this);
}

void AsyncMutex::release() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    // Hand over directly, so a newcomer cannot overtake the queue between release and wake-up.
    waiters_.front()->granted = true;
    waiters_.pop_front();
    changed_.notify_all();
}

std::size_t AsyncMutex::waiter_count() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace core
