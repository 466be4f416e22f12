#include "graph/rate_limiter.h"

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

GraphRateLimiter::Permit GraphRateLimiter::acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    // Tickets are served in order, so a later caller never overtakes one that waits.
    changed_.wait(lock, [&] { return serving_ == ticket && free_ > 0; });
    --free_;
    ++serving_;
    changed_.notify_all();
    return Permit(this);
}

std::size_t GraphRateLimiter::available() const {
    std::lock_guard lock(mutex_);
    return free_;
}

void GraphRateLimiter::give_back() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    changed_.notify_all();
}

}  // namespace lumora::graph
