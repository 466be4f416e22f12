/*
 * Tests two pools with opposite answers to overload. TaskPool adds a thread when all are busy, up
 * to a cap where it refuses the job, and lets idle threads go after a timeout. BlockingPool keeps
 * a fixed bound and queues the excess in arrival order. Latches hold jobs in place so that the
 * counts can be checked at a known moment, and both destructors must finish the jobs already
 * accepted.
 */
#include "core/concurrency/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "concurrency_test_support.h"
#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/concurrency_error.h"

namespace {

using concurrency_test::eventually;
using core::ConcurrencyError;
using namespace std::chrono_literals;

TEST(TaskPool, GrowsForEveryBusyTaskAndRefusesAtTheCap) {
    constexpr std::size_t cap = 6;
    core::TaskPool pool(cap);
    std::latch all_running(cap);  // only reachable if every task has its own thread
    std::latch release(1);
    for (std::size_t i = 0; i < cap; ++i) {
        ASSERT_TRUE(pool.spawn([&] {
            all_running.count_down();
            release.wait();
        }));
    }
    all_running.wait();
    EXPECT_EQ(pool.thread_count(), cap);
    EXPECT_EQ(pool.busy_count(), cap);

    // A plain bool is enough because a refused job is run by no thread, so nothing else touches
    // it.
    bool ran = false;
    auto refused = pool.spawn([&] { ran = true; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is(ConcurrencyError::PoolFull));

    release.count_down();
    // A job returns before its thread counts as idle. Spawning without this wait could hit the cap
    // once more and be refused.
    ASSERT_TRUE(eventually([&] { return pool.busy_count() == 0; }));
    EXPECT_FALSE(ran);
    std::atomic<bool> ran_later = false;
    ASSERT_TRUE(pool.spawn([&] { ran_later = true; }));
    ASSERT_TRUE(eventually([&] { return ran_later.load(); }));
}

TEST(TaskPool, ReusesIdleThreadsAndRetiresThemAfterIdleTimeout) {
    {
        // An hour's idle timeout rules out retirement, so a count of one after 20 jobs can only
        // come from reuse.
        core::TaskPool pool(8, {}, 1h);
        for (int i = 0; i < 20; ++i) {
            std::atomic<bool> done = false;
            ASSERT_TRUE(pool.spawn([&] { done = true; }));
            // The flag alone is not enough: it is set inside the job while the thread is still
            // busy, and a spawn at that moment would start a second thread.
            ASSERT_TRUE(eventually([&] { return done.load() && pool.busy_count() == 0; }));
        }
        EXPECT_EQ(pool.thread_count(), 1u);
    }
    core::TaskPool pool(8, {}, 1ms);
    std::latch done(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.spawn([&] { done.count_down(); }));
    done.wait();
    // The pool shrinks to zero threads, and the spawn below shows that it can grow again from
    // there.
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
    std::atomic<bool> ran = false;
    ASSERT_TRUE(pool.spawn([&] { ran = true; }));
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(TaskPool, NearCapHookFiresOnceEachTimeLoadClimbsBack) {
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> reports;
    auto record = [&](std::size_t busy, std::size_t max) {
        std::lock_guard lock(mutex);
        reports.emplace_back(busy, max);
    };
    // The cap is 8 and the hook is due when 4 threads are busy, which is where the reported pair
    // {4, 8} comes from.
    core::TaskPool pool(8, record, 1h, 4);
    auto run_load = [&](std::size_t tasks) {
        std::latch release(1);
        for (std::size_t i = 0; i < tasks; ++i) ASSERT_TRUE(pool.spawn([&] { release.wait(); }));
        // No task can end before this, so the busy count climbs to exactly the requested number.
        // The wait for zero then keeps the latch alive while jobs use it and re-arms the hook for
        // the next load.
        release.count_down();
        ASSERT_TRUE(eventually([&] { return pool.busy_count() == 0; }));
    };
    run_load(3);
    EXPECT_TRUE(reports.empty());
    // Climbing to 6 passes 4 once and reports once, although 5 and 6 are also above the mark.
    // After the fall to zero, the load of 5 passes 4 again and gives the second report.
    run_load(6);
    run_load(5);
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports, (std::vector<std::pair<std::size_t, std::size_t>>{{4, 8}, {4, 8}}));
}

TEST(TaskPool, DestructorLetsAcceptedJobsFinish) {
    std::atomic<int> finished = 0;
    {
        core::TaskPool pool(4);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(pool.spawn([&] {
                std::this_thread::sleep_for(5ms);
                ++finished;
            }));
        }
    }
    // The pool was destroyed while jobs could still be sleeping, so a full count means that its
    // destructor waited for them.
    EXPECT_EQ(finished.load(), 4);
}

TEST(BlockingPool, RunsJobsInArrivalOrderOnItsOwnThreads) {
    // A single thread makes the order of execution the order in which jobs are taken from the
    // queue.
    core::BlockingPool pool(1);
    std::mutex mutex;
    std::vector<int> order;
    std::latch first_running(1);
    std::latch release(1);
    ASSERT_TRUE(pool.spawn([&] {
        first_running.count_down();
        release.wait();
    }));
    // Once the first job occupies the only thread, the next ten must all stay queued, so the count
    // of 10 below is exact.
    first_running.wait();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(pool.spawn([&, i] {
            EXPECT_TRUE(core::BlockingPool::on_blocking_thread());
            std::lock_guard lock(mutex);
            order.push_back(i);
        }));
    }
    EXPECT_EQ(pool.queued_count(), 10u);
    release.count_down();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 10;
    }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(core::BlockingPool::on_blocking_thread());
}

TEST(BlockingPool, NeverRunsMoreJobsAtOnceThanItsBound) {
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    std::atomic<int> finished = 0;
    {
        core::BlockingPool pool(3);
        EXPECT_EQ(pool.max_threads(), 3u);
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(pool.spawn([&] {
                int now = ++running;
                int seen = most.load();
                // Raises the recorded maximum without a lock. If another thread got in first, the
                // failed exchange reloads seen: with now = 2 and a maximum that has just become 3,
                // the loop ends and 3 is kept.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(1ms);
                --running;
                ++finished;
            }));
        }
    }  // the destructor runs what is queued
    EXPECT_EQ(finished.load(), 30);
    // Only the upper bound is certain; scheduling decides whether three jobs ever really overlap.
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(core::BlockingPool().max_threads(), 1u);
}

}  // namespace
