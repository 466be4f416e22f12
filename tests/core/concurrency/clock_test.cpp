/*
 * Checks that the system clock's sleeps can be cancelled, and that FakeClock moves only when the
 * test tells it to. Sleepers run on another thread, and wait_for_sleepers() holds the test back
 * until the sleep has begun. advance() moves steady and wall time together, while set_system_now()
 * changes wall time alone.
 */
#include "core/concurrency/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/concurrency/concurrency_error.h"
#include "support/fake_clock.h"

namespace {

using core::CancellationToken;
using core::ConcurrencyError;
using testing_support::FakeClock;
using namespace std::chrono_literals;

TEST(SystemClock, SleepEndsAtDeadlineOrOnCancel) {
    const core::Clock& clock = core::system_clock();
    CancellationToken token;
    EXPECT_TRUE(clock.sleep_for(1ms, token).has_value());
    // A deadline already one second past counts as reached, so the sleep succeeds without waiting.
    EXPECT_TRUE(clock.sleep_until(clock.steady_now() - 1s, token).has_value());

    // An hour is far beyond the ten seconds allowed below, so only the cancel can end this sleep
    // in time.
    auto sleeper = std::async(std::launch::async, [&] { return clock.sleep_for(1h, token); });
    std::this_thread::sleep_for(10ms);
    token.cancel();
    ASSERT_EQ(sleeper.wait_for(10s), std::future_status::ready);
    auto slept = sleeper.get();
    ASSERT_FALSE(slept.has_value());
    EXPECT_TRUE(slept.error().is(ConcurrencyError::Cancelled));
}

TEST(FakeClock, SleeperWakesOnlyOnceAdvancedToItsDeadline) {
    FakeClock clock;
    CancellationToken token;
    auto start = clock.steady_now();
    auto sleeper = std::async(std::launch::async, [&] { return clock.sleep_until(start + 10s, token); });
    // Without this wait the clock might pass the deadline before the sleep began, and the test
    // wouldn't show that advance() wakes a sleeper.
    ASSERT_TRUE(clock.wait_for_sleepers(1));

    clock.advance(9s);
    EXPECT_EQ(sleeper.wait_for(20ms), std::future_status::timeout) << "woke before its deadline";
    EXPECT_EQ(clock.sleeper_count(), 1u);

    // 9 s + 1 s lands exactly on the deadline, which must already count as reached.
    clock.advance(1s);
    ASSERT_EQ(sleeper.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(sleeper.get().has_value());
    EXPECT_EQ(clock.steady_now() - start, 10s);
    EXPECT_EQ(clock.sleeper_count(), 0u);
}

TEST(FakeClock, CancelWakesSleeperWithoutMovingTime) {
    FakeClock clock;
    CancellationToken token;
    auto start = clock.steady_now();
    auto sleeper = std::async(std::launch::async, [&] { return clock.sleep_for(1h, token); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    token.cancel();
    ASSERT_EQ(sleeper.wait_for(10s), std::future_status::ready);
    auto slept = sleeper.get();
    ASSERT_FALSE(slept.has_value());
    EXPECT_TRUE(slept.error().is(ConcurrencyError::Cancelled));
    // The fake time hasn't moved, so the sleeper was woken by the cancel alone.
    EXPECT_EQ(clock.steady_now(), start);

    // Already cancelled: returns at once.
    EXPECT_FALSE(clock.sleep_for(1h, token).has_value());
}

TEST(FakeClock, WallTimeMovesWithAdvanceAndCanJumpAlone) {
    FakeClock clock(core::SystemTime(1000s));
    auto steady_start = clock.steady_now();
    clock.advance(90s);
    EXPECT_EQ(clock.system_now(), core::SystemTime(1090s));
    // Sets wall time back from 1090 s to 5 s. Steady time must not follow, so it still stands 90 s
    // past its start.
    clock.set_system_now(core::SystemTime(5s));
    EXPECT_EQ(clock.system_now(), core::SystemTime(5s));
    EXPECT_EQ(clock.steady_now() - steady_start, 90s);
}

}  // namespace
