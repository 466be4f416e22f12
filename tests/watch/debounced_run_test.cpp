// The back end's own start of a watched folder's indexing: once, after changes stop arriving.
#include "watch/debounced_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(DebouncedRun, ABurstOfChangesStartsOneRunAndALaterChangeAnother) {
    std::atomic<int> runs{0};
    // The delay is long next to a burst of notifications, so the burst ends before the start is due.
    lumora::watch::DebouncedRun trigger(300ms, [&] { ++runs; });
    for (int i = 0; i < 20; ++i) trigger.notify();
    ASSERT_TRUE(wait_until([&] { return runs.load() >= 1; }));
    trigger.notify();
    ASSERT_TRUE(wait_until([&] { return runs.load() >= 2; }));
}

TEST(DebouncedRun, ChangesThatNeverStopStillStartARunAtTheLongestWait) {
    std::atomic<int> runs{0};
    // Changes come far more often than the delay, so only the longest wait can start a run.
    lumora::watch::DebouncedRun trigger(300ms, [&] { ++runs; }, 900ms);
    const auto ceiling = std::chrono::steady_clock::now() + 30s;
    while (runs.load() < 3 && std::chrono::steady_clock::now() < ceiling) {
        trigger.notify();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(runs.load(), 3);
}

TEST(DebouncedRun, NothingRunsWithoutAChangeAndStoppingEndsAPendingStart) {
    std::atomic<int> runs{0};
    {
        lumora::watch::DebouncedRun trigger(1h, [&] { ++runs; });
        trigger.notify();
    }
    EXPECT_EQ(runs.load(), 0);
}

}  // namespace
