// GraphRateLimiter: at most `permits` Graph calls of the calendar layer at once (4 in the product), granted in
// the order they were asked for. A Permit is released when dropped (also when its call failed) and may be moved
// to another thread, such as a background refresh. A wait whose token is cancelled leaves the queue and fails
// with ConcurrencyError::Cancelled.
//
// Thread-safety: every member may be called from any thread; a Permit may be dropped on any thread. The limiter
// must outlive its permits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"

namespace lumora::graph {

class GraphRateLimiter {
public:
    static constexpr std::size_t default_permits = 4;

    explicit GraphRateLimiter(std::size_t permits = default_permits);

    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : limiter_(std::exchange(other.limiter_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept;
        ~Permit() { release(); }

    private:
        friend class GraphRateLimiter;
        explicit Permit(GraphRateLimiter* limiter) : limiter_(limiter) {}
        void release();
        GraphRateLimiter* limiter_ = nullptr;
    };

    // Waits, first come first served, for a free permit.
    Permit acquire();
    core::Result<Permit> acquire(const core::CancellationToken& cancel);
    std::size_t available() const;

private:
    void give_back();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t free_;
    std::uint64_t next_ticket_ = 0;
    std::deque<std::uint64_t> queue_;  // waiting tickets, oldest first
};

}  // namespace lumora::graph
