// The back end's own start of a watched folder's indexing: soon after the first change of a burst, then at a
// bounded interval while changes keep arriving, and once more after they stop.
#include "watch/debounced_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

// The instants (ms from 0) at which runs start for changes at `changes` (ms, ascending), by the rule alone.
std::vector<long> starts_for(const std::vector<long>& changes, long delay, long max_wait) {
    using Time = lumora::watch::RunSchedule::Time;
    const Time zero{};
    const auto at = [&](long ms) { return zero + std::chrono::milliseconds(ms); };
    lumora::watch::RunSchedule schedule{std::chrono::milliseconds(delay), std::chrono::milliseconds(max_wait)};
    std::vector<long> starts;
    std::size_t next = 0;
    while (next < changes.size() || schedule.due()) {
        const auto due = schedule.due();
        if (due && (next == changes.size() || *due < at(changes[next]))) {
            starts.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*due - zero).count());
            schedule.started();
            continue;
        }
        schedule.changed(at(changes[next++]));
    }
    return starts;
}

std::vector<long> every(long from, long until, long step) {
    std::vector<long> out;
    for (long t = from; t <= until; t += step) out.push_back(t);
    return out;
}

TEST(RunSchedule, ABurstStartsItsRunSoonAndAFolderThatKeepsChangingIsRunAtTheLongestWait) {
    struct Case {
        std::string name;
        std::vector<long> changes;
        std::vector<long> starts;
    };
    // Delay 5 s, longest wait 20 s, as the program has them.
    const std::vector<Case> cases{
        {"one change in a quiet folder", {0}, {5000}},
        {"a few changes close together: one run after the delay", {0, 1000, 2000}, {5000}},
        // The run starts 5 s into a 20 s burst (its walk stores what is there); the changes after that start
        // are pushed back by each other, but never past 20 s after the first of them, and end with one more run
        // once the burst stops.
        {"a burst written for 20 s", every(0, 20000, 100), {5000, 25000}},
        {"a log written every second for 60 s", every(0, 60000, 1000), {5000, 26000, 47000, 65000}},
        {"a change after the folder went quiet again", {0, 30000, 31000}, {5000, 35000}},
        {"a stream that stops after its run: one more run after the delay", every(0, 7000, 1000), {5000, 12000}},
        {"a change less than the delay after the last one is part of the stream", {0, 4000, 6000, 9000, 40000},
         {5000, 14000, 45000}},
        {"a change after a quiet delay starts a new stream", {0, 6000, 9000}, {5000, 11000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(starts_for(c.changes, 5000, 20000), c.starts) << c.name;
    }
    EXPECT_TRUE(starts_for({}, 5000, 20000).empty());
}

TEST(DebouncedRun, ABurstOfChangesStartsOneRunAfterTheDelayAndALaterChangeAnother) {
    std::atomic<int> runs{0};
    std::atomic<std::chrono::steady_clock::time_point> started{};
    // The delay is long next to a burst of notifications, so the burst ends before the start is due.
    lumora::watch::DebouncedRun trigger(300ms, [&] {
        if (runs.load() == 0) started = std::chrono::steady_clock::now();
        ++runs;
    });
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) trigger.notify();
    ASSERT_TRUE(wait_until([&] { return runs.load() >= 1; }));
    EXPECT_GE(started.load() - first, 300ms);
    trigger.notify();
    ASSERT_TRUE(wait_until([&] { return runs.load() >= 2; }));
}

TEST(DebouncedRun, ChangesThatKeepArrivingInAQuietFolderStartItsRunWithoutWaitingForTheLongestWait) {
    std::atomic<int> runs{0};
    // Only the rule for the first change of a quiet folder can start this run while the notifications go on.
    lumora::watch::DebouncedRun trigger(300ms, [&] { ++runs; }, 1h);
    const auto ceiling = std::chrono::steady_clock::now() + 30s;
    while (runs.load() == 0 && std::chrono::steady_clock::now() < ceiling) {
        trigger.notify();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(runs.load(), 1);
}

TEST(DebouncedRun, ChangesThatNeverStopStillStartARunAtTheLongestWait) {
    std::atomic<int> runs{0};
    // Changes come far more often than the delay: after the first run, which starts the delay after the first
    // change, only the longest wait can start the next ones.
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
