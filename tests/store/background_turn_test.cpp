// The background writers' turn: one holder at a time, closed for the last holder's pause after it lets go, the same
// turn for one file however its path is spelled, taken again at once by its holder, given in the order asked, and a
// wait that a stop ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/background_turn.h"
#include "support/temp_dir.h"

namespace {

using lumora::store::BackgroundTurn;
using lumora::store::background_turn;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(BackgroundTurnTest, OneHolderAtATimeAndClosedForItsPauseAfterwards) {
    BackgroundTurn turn;
    std::promise<void> taken_first;
    std::promise<void> let_go;
    std::atomic<bool> second_holds = false;
    Clock::time_point released;
    std::thread first([&] {
        auto held = turn.take(milliseconds(300));
        ASSERT_TRUE(held);
        taken_first.set_value();
        let_go.get_future().wait();
        released = Clock::now();
    });
    taken_first.get_future().wait();
    std::thread second([&] {
        auto held = turn.take(milliseconds(0));
        ASSERT_TRUE(held);
        second_holds = true;
        // Closed for the first holder's pause from its release on, whatever this machine's speed.
        EXPECT_GE(Clock::now() - released, milliseconds(300));
    });
    // Asking meanwhile, the second writer waits for the first one's release.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(second_holds);
    let_go.set_value();
    first.join();
    second.join();
    EXPECT_TRUE(second_holds);
}

TEST(BackgroundTurnTest, TheHolderTakesItAgainAtOnceAndOnlyTheOutermostReleaseCounts) {
    BackgroundTurn turn;
    auto outer = turn.take(milliseconds(0));
    ASSERT_TRUE(outer);
    {
        auto inner = turn.take(milliseconds(0));
        ASSERT_TRUE(inner);
    }
    // Still held after the inner release: another thread stops waiting only when asked to.
    std::atomic<bool> stop = false;
    auto other = std::async(std::launch::async, [&] { return turn.take(milliseconds(0), [&] { return stop.load(); }).has_value(); });
    EXPECT_EQ(other.wait_for(milliseconds(50)), std::future_status::timeout);
    stop = true;
    EXPECT_FALSE(other.get());
    outer.reset();
    EXPECT_TRUE(turn.take(milliseconds(0)).has_value());
}

TEST(BackgroundTurnTest, AWaitThroughAPauseEndsWhenStopped) {
    BackgroundTurn turn;
    turn.take(std::chrono::hours(1)).reset();
    std::atomic<bool> stop = false;
    auto waiting = std::async(std::launch::async, [&] { return turn.take(milliseconds(0), [&] { return stop.load(); }).has_value(); });
    EXPECT_EQ(waiting.wait_for(milliseconds(50)), std::future_status::timeout);
    stop = true;
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
}

TEST(BackgroundTurnTest, TheTurnGoesInTheOrderAskedAndAWriterThatGivesUpLeavesItsPlace) {
    BackgroundTurn turn;
    auto wait_for_waiting = [&](std::size_t count) {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (turn.waiting() != count && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
        ASSERT_EQ(turn.waiting(), count);
    };
    std::mutex mutex;
    std::vector<std::string> order;
    auto holds = [&](const char* name) {
        std::lock_guard lock(mutex);
        order.emplace_back(name);
    };
    auto first = turn.take(milliseconds(20));
    ASSERT_TRUE(first);
    std::atomic<bool> stop_second = false;
    std::thread second([&] {
        const auto held = turn.take(milliseconds(0), [&] { return stop_second.load(); });
        if (held) holds("second");
    });
    wait_for_waiting(1);
    std::thread third([&] {
        const auto held = turn.take(milliseconds(0));
        if (held) holds("third");
    });
    wait_for_waiting(2);
    stop_second = true;
    second.join();
    wait_for_waiting(1);
    // The holder lets go and asks again at once: the writer that waited through its pause goes first.
    first.reset();
    {
        auto again = turn.take(milliseconds(0));
        ASSERT_TRUE(again);
        holds("first again");
    }
    third.join();
    EXPECT_EQ(order, (std::vector<std::string>{"third", "first again"}));
}

TEST(BackgroundTurnTest, OneFileHasOneTurnHoweverItsPathIsSpelled) {
    testing_support::TempDir dir{"lumora-turn"};
    const auto file = dir.path() / "lumora.db";
    EXPECT_EQ(&background_turn(file), &background_turn(dir.path() / "." / "lumora.db"));
    EXPECT_NE(&background_turn(file), &background_turn(dir.path() / "other.db"));
}

}  // namespace
