/*
 * Drives core::AsyncMutex from several threads to check that it excludes, serves in arrival order
 * and survives abandoned waits. acquire() blocks until it gets a guard, is cancelled or reaches
 * its deadline, while try_acquire() answers at once. The lock stays taken until the guard is
 * unlocked or destroyed. Where order matters, a test polls waiter_count() so that one waiter is
 * queued before the next starts.
 */
#include "core/concurrency/async_mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "concurrency_test_support.h"
#include "core/concurrency/concurrency_error.h"

namespace {

using concurrency_test::eventually;
using core::CancellationToken;
using core::ConcurrencyError;
using namespace std::chrono_literals;

TEST(AsyncMutex, GuardsAHeldSectionAcrossThreads) {
    core::AsyncMutex mutex;
    long counter = 0;  // deliberately not atomic: the lock is what keeps it right
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // The deadline turns a lost wake-up into a failed assertion. ASSERT_TRUE leaves
                // only this lambda, so the other threads carry on.
                auto guard = mutex.acquire(CancellationToken::never(), core::deadline_in(30s));
                ASSERT_TRUE(guard.has_value());
                ++counter;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 8000);
}

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
    core::AsyncMutex mutex;
    auto held = mutex.acquire(CancellationToken::never());
    ASSERT_TRUE(held);
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            auto guard = mutex.acquire(CancellationToken::never(), core::deadline_in(30s));
            ASSERT_TRUE(guard.has_value());
            // Recorded while the guard is still held, so the list shows the order in which the
            // threads owned the mutex.
            std::lock_guard lock(order_mutex);
            order.push_back(i);
        });
        // Without this wait the thread scheduler would decide who queues first, and the expected
        // order would mean nothing.
        ASSERT_TRUE(eventually([&] { return mutex.waiter_count() == static_cast<std::size_t>(i + 1); }));
    }
    EXPECT_FALSE(mutex.try_acquire().has_value()) << "a newcomer must not jump the queue";
    held->unlock();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(mutex.try_acquire().has_value());
}

TEST(AsyncMutex, AbandonedWaitLeavesTheQueueIntact) {
    core::AsyncMutex mutex;
    auto held = mutex.acquire(CancellationToken::never());
    ASSERT_TRUE(held);

    auto timed_out = mutex.acquire(CancellationToken::never(), core::deadline_in(5ms));
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_TRUE(timed_out.error().is(ConcurrencyError::TimedOut));

    CancellationToken quitter;
    auto first = std::async(std::launch::async, [&] { return mutex.acquire(quitter); });
    ASSERT_TRUE(eventually([&] { return mutex.waiter_count() == 1; }));
    auto second = std::async(std::launch::async, [&] { return mutex.acquire(CancellationToken::never()); });
    ASSERT_TRUE(eventually([&] { return mutex.waiter_count() == 2; }));
    // The cancelled waiter stands at the front with another behind it. If its entry stayed in the
    // queue, the unlock below could hand the mutex to a thread that has already left.
    quitter.cancel();
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    auto cancelled = first.get();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(cancelled.error().is(ConcurrencyError::Cancelled));

    held->unlock();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    auto next = second.get();
    ASSERT_TRUE(next.has_value());
    // Refusal here shows that the release passed the lock to the second waiter, whose guard is
    // still alive in next.
    EXPECT_FALSE(mutex.try_acquire().has_value());
    next->unlock();
    EXPECT_TRUE(mutex.try_acquire().has_value());
}

}  // namespace
