/*
 * Checks how core::CancellationToken spreads a cancel to child tokens, runs callbacks and ends
 * waits. on_cancel() returns a registration, and resetting it either removes the callback or, if
 * another thread is running it, waits for it to end. A callback added after the cancel runs at
 * once on the calling thread. The threaded tests use latches to bring the calls together at a
 * chosen moment.
 */
#include "core/concurrency/cancellation_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "concurrency_test_support.h"

namespace {

using core::CancellationToken;
using namespace std::chrono_literals;

TEST(CancellationToken, CancellationFlowsDownTheTreeOnly) {
    CancellationToken root;
    auto child = root.child();
    auto grandchild = child.child();
    auto sibling = root.child();

    child.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(grandchild.is_cancelled());
    EXPECT_FALSE(root.is_cancelled());
    EXPECT_FALSE(sibling.is_cancelled());

    {
        auto short_lived = root.child();  // dropped before the parent is cancelled
    }
    // One child of root is gone by now and another is already cancelled. Neither may keep this
    // cancel from reaching sibling.
    root.cancel();
    EXPECT_TRUE(sibling.is_cancelled());
    EXPECT_TRUE(root.child().is_cancelled()) << "a child of a cancelled token starts cancelled";

    // Copying a token gives another handle to the same state, unlike child(), which makes a new
    // token below it.
    CancellationToken copy = sibling;
    EXPECT_TRUE(copy.same_as(sibling));
    EXPECT_TRUE(copy.is_cancelled());
}

TEST(CancellationToken, NeverTokenIgnoresCancelAndItsChildrenAreIndependent) {
    auto never = CancellationToken::never();
    never.cancel();
    EXPECT_FALSE(never.is_cancelled());
    EXPECT_FALSE(CancellationToken::never().is_cancelled());
    // A false result means the time ran out without a cancel.
    EXPECT_FALSE(never.wait_for(1ms));

    auto child = never.child();
    child.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_FALSE(never.is_cancelled());
}

TEST(CancellationToken, CallbacksRunOnceInOrderAndNotAfterUnregistering) {
    CancellationToken token;
    std::vector<std::string> calls;
    auto first = token.on_cancel([&] { calls.push_back("first"); });
    auto removed = token.on_cancel([&] { calls.push_back("removed"); });
    auto second = token.on_cancel([&] { calls.push_back("second"); });
    // Removing the middle entry checks that its neighbours keep their places and still run.
    removed.reset();

    token.cancel();
    // The second cancel must find nothing left to do, or the list below would hold each name
    // twice.
    token.cancel();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

    // Already cancelled: runs at once, on this thread.
    auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    auto late = token.on_cancel([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, caller);
}

TEST(CancellationToken, CallbackMayUseTheTokenAndDropItsOwnRegistration) {
    CancellationToken token;
    auto child = token.child();
    // The optional exists before the callback is built, so the lambda can refer to it and destroy
    // the registration it came from.
    std::optional<core::CancelRegistration> self;
    bool nested_ran = false;
    self.emplace(token.on_cancel([&] {
        // Registering on a cancelled token runs at once; dropping our own registration must not wait for us.
        auto nested = token.on_cancel([&] { nested_ran = true; });
        token.cancel();
        self.reset();
    }));
    // The callback runs inside this call. If dropping its own registration waited for the callback
    // to end, the thread would wait for itself forever.
    token.cancel();
    EXPECT_TRUE(nested_ran);
    EXPECT_FALSE(self.has_value());
    EXPECT_TRUE(child.is_cancelled());
}

TEST(CancellationToken, DroppingARegistrationWaitsForItsRunningCallback) {
    CancellationToken token;
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto record = [&](std::string event) {
        std::lock_guard lock(order_mutex);
        order.push_back(std::move(event));
    };
    std::latch callback_started(1);
    std::latch let_callback_finish(1);
    std::atomic<bool> dropper_started = false;

    auto registration = token.on_cancel([&] {
        callback_started.count_down();
        let_callback_finish.wait();
        record("callback finished");
    });
    std::thread canceller([&] { token.cancel(); });
    // Once this latch opens, the callback is known to be running on the canceller thread, held
    // there by the second latch, so the reset below meets it halfway.
    callback_started.wait();
    std::thread dropper([&] {
        dropper_started = true;
        registration.reset();
        record("registration dropped");
    });
    // The flag is set just before reset(), so it shows only that the call is about to happen. The
    // pause that follows covers the gap.
    ASSERT_TRUE(concurrency_test::eventually([&] { return dropper_started.load(); }));
    std::this_thread::sleep_for(20ms);  // gives a faulty reset the chance to return early
    let_callback_finish.count_down();
    canceller.join();
    dropper.join();
    EXPECT_EQ(order, (std::vector<std::string>{"callback finished", "registration dropped"}));
}

TEST(CancellationToken, RegistrationRacingCancelRunsEveryCallbackExactlyOnce) {
    for (int round = 0; round < 50; ++round) {
        CancellationToken token;
        constexpr int registrars = 4;
        constexpr int per_registrar = 50;
        std::atomic<int> runs = 0;
        // Counts the four registrars and this thread, so that all five start together and the
        // cancel lands among the registrations.
        std::latch start(registrars + 1);
        std::vector<std::thread> threads;
        std::vector<std::vector<core::CancelRegistration>> kept(registrars);
        for (int r = 0; r < registrars; ++r) {
            threads.emplace_back([&, r] {
                start.arrive_and_wait();
                // A callback added before the cancel is run by cancel(), and one added after it by
                // on_cancel() itself. Either way it adds one, so a round ends at 4 * 50 = 200.
                // Each thread touches only its own kept[r], so the vectors need no lock, and
                // keeping the registrations stops them from being dropped early.
                for (int i = 0; i < per_registrar; ++i) kept[r].push_back(token.on_cancel([&] { ++runs; }));
            });
        }
        start.arrive_and_wait();
        token.cancel();
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(runs.load(), registrars * per_registrar) << "round " << round;
    }
}

TEST(CancellationToken, WaitEndsOnCancelOrTimeOut) {
    CancellationToken token;
    EXPECT_FALSE(token.wait_for(5ms));
    // This time point is long past, and subtracting the current time from it could overflow, yet
    // the wait must simply return false.
    EXPECT_FALSE(token.wait_until(core::SteadyTime::min()));

    std::thread canceller([&] {
        std::this_thread::sleep_for(10ms);
        token.cancel();
    });
    EXPECT_TRUE(token.wait_for(30s));
    canceller.join();
    // A wait of zero still reports the cancel, so the state counts before the time limit does.
    EXPECT_TRUE(token.wait_for(0ms));

    CancellationToken parent;
    auto child = parent.child();
    std::thread parent_canceller([&] { parent.cancel(); });
    // The parent may be cancelled before or after this wait begins, and both must return true.
    // With no deadline, only the cancel can end it.
    EXPECT_TRUE(child.wait_until(core::no_deadline()));
    parent_canceller.join();
}

}  // namespace
