/*
 * Tests a wake-up primitive that either wakes a queued waiter or, when nobody waits, keeps a
 * single permit for the next wait. The tests watch the waiter count to know that a thread is
 * really queued before they notify or cancel. Short deadlines prove that no permit is left, while
 * long ones only bound a wait that should succeed.
 */
#include "core/concurrency/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "concurrency_test_support.h"
#include "core/concurrency/concurrency_error.h"

namespace {

using concurrency_test::eventually;
using core::CancellationToken;
using core::ConcurrencyError;
using namespace std::chrono_literals;

// A bare failure is not enough: a cancelled wait also has no value, so the error kind is checked
// too.
bool timed_out(const core::Result<void>& result) {
    return !result.has_value() && result.error().is(ConcurrencyError::TimedOut);
}

TEST(Notify, NotifyBeforeWaitStoresOnePermit) {
    core::Notify notify;
    auto token = CancellationToken::never();
    notify.notify_one();
    notify.notify_one();  // permits do not add up
    EXPECT_TRUE(notify.wait(token, core::deadline_in(10s)).has_value());
    // Two notifications left one permit and the wait above used it, so this one has nothing to
    // take.
    EXPECT_TRUE(timed_out(notify.wait(token, core::deadline_in(5ms))));

    notify.notify_waiters();  // nobody waits: nothing is stored
    EXPECT_TRUE(timed_out(notify.wait(token, core::deadline_in(5ms))));
}

TEST(Notify, NotifyOneWakesTheOldestWaiterOnly) {
    core::Notify notify;
    CancellationToken stop;
    // -1 means that no waiter has been woken by a notification yet.
    std::atomic<int> woken = -1;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            if (notify.wait(stop)) woken = i;
        });
        // Waiters start one at a time, each queued before the next, so index 0 is known to be the
        // oldest.
        ASSERT_TRUE(eventually([&] { return notify.waiter_count() == static_cast<std::size_t>(i + 1); }));
    }
    notify.notify_one();
    ASSERT_TRUE(eventually([&] { return woken.load() != -1; }));
    EXPECT_EQ(woken.load(), 0);
    EXPECT_EQ(notify.waiter_count(), 2u);
    // The two remaining waits now end with an error, which tests as false, so they leave the index
    // untouched. The check after the joins confirms this.
    stop.cancel();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(woken.load(), 0);
}

TEST(Notify, NotifyWaitersWakesEveryoneWaitingThenAndNobodyLater) {
    core::Notify notify;
    std::vector<std::future<core::Result<void>>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::async(std::launch::async, [&] { return notify.wait(CancellationToken::never()); }));
    ASSERT_TRUE(eventually([&] { return notify.waiter_count() == 3; }));
    notify.notify_waiters();
    for (auto& waiter : waiting) {
        ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(waiter.get().has_value());
    }
    // The broadcast reached three waiters and must not leave a permit behind for this later wait.
    EXPECT_TRUE(timed_out(notify.wait(CancellationToken::never(), core::deadline_in(5ms))));
}

TEST(Notify, AbandonedWaitDoesNotSwallowTheNextNotification) {
    core::Notify notify;
    CancellationToken token;
    auto waiting = std::async(std::launch::async, [&] { return notify.wait(token); });
    ASSERT_TRUE(eventually([&] { return notify.waiter_count() == 1; }));
    token.cancel();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    auto result = waiting.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(ConcurrencyError::Cancelled));
    // The cancelled waiter must already be out of the queue, or the next notification could be
    // spent on it.
    EXPECT_EQ(notify.waiter_count(), 0u);

    notify.notify_one();  // must become a permit, not a wake-up for the waiter that left
    EXPECT_TRUE(notify.wait(CancellationToken::never(), core::deadline_in(10s)).has_value());
}

// Each side sends its next notification only after hearing from the other, so at most one is
// pending per direction and the single permit is enough. A notification racing with the start of a
// wait must therefore still be received, in all 20000 rounds.
TEST(Notify, PingPongNeverLosesAWakeUp) {
    core::Notify ping;
    core::Notify pong;
    constexpr int rounds = 20000;
    // One deadline covers all rounds and both threads. A lost wake-up then shows as a low count,
    // and the partner also times out, so the join below returns.
    auto guard = core::deadline_in(30s);
    std::thread partner([&] {
        for (int i = 0; i < rounds; ++i) {
            if (!ping.wait(CancellationToken::never(), guard)) return;
            pong.notify_one();
        }
    });
    int completed = 0;
    for (; completed < rounds; ++completed) {
        ping.notify_one();
        if (!pong.wait(CancellationToken::never(), guard)) break;
    }
    partner.join();
    EXPECT_EQ(completed, rounds);
}

}  // namespace
