#include "graph/rate_limiter.h"

#include <algorithm>

#include "core/concurrency/concurrency_error.h"

namespace lumora::graph {

GraphRateLimiter::GraphRateLimiter(std::size_t permits) : free_(permits == 0 ? 1 : permits) {}

GraphRateLimiter::Permit& GraphRateLimiter::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        limiter_ = std::exchange(other.limiter_, nullptr);
    }
    return *this;
}

void GraphRateLimiter::Permit::release() {
    if (limiter_ != nullptr) std::exchange(limiter_, nullptr)->give_back();
}

GraphRateLimiter::Permit GraphRateLimiter::acquire() { return std::move(*acquire(core::CancellationToken::never())); }

core::Result<GraphRateLimiter::Permit> GraphRateLimiter::acquire(const core::CancellationToken& cancel) {
    // The cancel callback takes the mutex to notify, so a waiter never misses it.
    auto registration = cancel.on_cancel([this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    changed_.wait(lock, [&] { return cancel.is_cancelled() || (queue_.front() == ticket && free_ > 0); });
    if (cancel.is_cancelled() && !(queue_.front() == ticket && free_ > 0)) {
        queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
        changed_.notify_all();
        return core::fail(core::make_error(core::ConcurrencyError::Cancelled));
    }
    queue_.pop_front();
    --free_;
    changed_.notify_all();
    return Permit(this);
}

std::size_t GraphRateLimiter::available() const {
    std::lock_guard lock(mutex_);
    return free_;
}

void GraphRateLimiter::give_back() {
    std::lock_guard lock(mutex_);
    ++free_;
    changed_.notify_all();
}

}  // namespace lumora::graph
