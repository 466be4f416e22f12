/*
 * Checks that deadline arithmetic clamps to the ends of the steady clock's range instead of
 * overflowing. The first test runs a table of durations in several units and number types through
 * the addition, then checks the cast and the deadline helper. The second carries a clamped
 * deadline into a real blocked sleep on a fake clock, where moving time forward must not end it
 * and cancelling must.
 */
#include "core/concurrency/deadline.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "core/concurrency/clock.h"
#include "core/concurrency/concurrency_error.h"
#include "support/fake_clock.h"

namespace {

using namespace std::chrono_literals;
using core::SteadyTime;
using Nanos = SteadyTime::duration;

TEST(Deadline, AddingSaturatesAtBothEnds) {
    const SteadyTime start(1h);
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        SteadyTime got;
        SteadyTime expected;
    };
    // Counts such as hours::max() do not fit once scaled to the clock's finer unit, so the sum
    // must clamp before scaling. At the edge, max - 1ns plus 1ns is exactly max and plus 2ns gives
    // the same value. NaN has no order, and here it must count as the far future.
    const Case cases[] = {
        {"ordinary", core::saturating_add(start, 90s), SteadyTime(1h + 90s)},
        {"negative", core::saturating_add(start, -30min), SteadyTime(30min)},
        {"hours::max", core::saturating_add(start, std::chrono::hours::max()), SteadyTime::max()},
        {"hours::min", core::saturating_add(start, std::chrono::hours::min()), SteadyTime::min()},
        {"just past the top", core::saturating_add(SteadyTime::max() - 1ns, 2ns), SteadyTime::max()},
        {"exactly the top", core::saturating_add(SteadyTime::max() - 1ns, 1ns), SteadyTime::max()},
        {"just below the bottom", core::saturating_add(SteadyTime::min() + 1ns, -2ns), SteadyTime::min()},
        {"seconds as u64 max", core::saturating_add(start, std::chrono::duration<std::uint64_t>(~0ull)),
         SteadyTime::max()},
        {"infinite seconds", core::saturating_add(start, std::chrono::duration<double>(infinity)), SteadyTime::max()},
        {"minus infinite seconds", core::saturating_add(start, std::chrono::duration<double>(-infinity)),
         SteadyTime::min()},
        {"NaN seconds", core::saturating_add(start, std::chrono::duration<double>(std::nan(""))), SteadyTime::max()},
        {"fractional seconds", core::saturating_add(start, std::chrono::duration<double>(0.5)), SteadyTime(1h + 500ms)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
    EXPECT_EQ(core::saturating_duration_cast<Nanos>(std::chrono::hours(-3)), Nanos(-3h));
    // An endless timeout must land on the very value that means no deadline, so waits can treat
    // both alike.
    EXPECT_EQ(core::deadline_in(std::chrono::hours::max()), core::no_deadline());
}

// A sleep of "forever" on any clock sleeps until cancelled, instead of wrapping into the past and returning at once.
TEST(Deadline, EndlessSleepsWaitForCancel) {
    testing_support::FakeClock clock;
    core::CancellationToken token;
    auto sleeper = std::async(std::launch::async, [&] { return clock.sleep_for(std::chrono::hours::max(), token); });
    // The sleeper must be registered first, or advancing the clock would not test a sleep already
    // under way.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(24h * 365 * 100);
    // These 20ms are real time, separate from the fake century above; running out is the passing
    // result.
    EXPECT_EQ(sleeper.wait_for(20ms), std::future_status::timeout) << "woke without being cancelled";
    token.cancel();
    ASSERT_EQ(sleeper.wait_for(30s), std::future_status::ready);
    auto slept = sleeper.get();
    ASSERT_FALSE(slept.has_value());
    EXPECT_TRUE(slept.error().is(core::ConcurrencyError::Cancelled));
}

}  // namespace
