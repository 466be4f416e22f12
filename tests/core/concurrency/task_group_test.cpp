/*
 * Tests tasks that belong to a group and report through handles. A spawned callable goes to an
 * executor, and its result, error or exception comes back through a join, which can also run a
 * task that has not started. Cancellation flows from a parent token to the group and on to its
 * tasks, while a join that ends early cancels just its own task. Destroying the group ends and
 * settles whatever is left, so pools and executors are declared before the groups that use them.
 */
#include "core/concurrency/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "concurrency_test_support.h"
#include "core/concurrency/task_pool.h"

namespace {

using concurrency_test::eventually;
using concurrency_test::ManualExecutor;
using core::CancellationToken;
using core::ConcurrencyError;
using core::Result;
using namespace std::chrono_literals;

TEST(TaskGroup, JoinGivesTheTasksResult) {
    core::TaskPool pool;
    core::TaskGroup group(pool);

    auto value = group.spawn([](const CancellationToken&) -> Result<std::string> { return "done"; });
    auto nothing = group.spawn([](const CancellationToken&) -> Result<void> { return {}; });
    auto failure = group.spawn(
        [](const CancellationToken&) -> Result<int> { return core::fail(core::Error("no data")); });
    // An exception must not escape on the pool's thread; it is turned into a TaskFailed error that
    // keeps the exception's text.
    auto thrown = group.spawn([](const CancellationToken&) -> Result<int> { throw std::runtime_error("boom"); });
    // The captured unique_ptr makes this callable impossible to copy, so spawning has to move it
    // all the way to the thread.
    auto move_only = group.spawn([owned = std::make_unique<int>(7)](const CancellationToken&) -> Result<int> {
        return *owned;
    });
    ASSERT_TRUE(value && nothing && failure && thrown && move_only);

    EXPECT_EQ(value->join().value(), "done");
    EXPECT_TRUE(nothing->join().has_value());
    auto failed = failure->join();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "no data");
    auto threw = thrown->join();
    ASSERT_FALSE(threw.has_value());
    EXPECT_TRUE(threw.error().is(ConcurrencyError::TaskFailed));
    EXPECT_NE(threw.error().message().find("boom"), std::string::npos);
    EXPECT_EQ(move_only->join().value(), 7);

    // The first join took the result out, so a second one gets an error instead of an empty or
    // moved-from value.
    auto again = value->join();
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().is(ConcurrencyError::AlreadyJoined));
}

// This executor holds jobs until it is told to run them, so the join finds the task unstarted and
// runs it on the calling thread. Waiting instead would deadlock here, since the only thread able
// to run the queue is the one joining.
TEST(TaskGroup, JoiningAnUnstartedTaskRunsItInlineOnce) {
    ManualExecutor executor;
    core::TaskGroup group(executor);
    std::atomic<int> runs = 0;
    std::thread::id ran_on;
    auto handle = group.spawn([&](const CancellationToken&) -> Result<int> {
        ++runs;
        ran_on = std::this_thread::get_id();
        return 42;
    });
    ASSERT_TRUE(handle);
    EXPECT_EQ(executor.pending(), 1u);

    EXPECT_EQ(handle->join().value(), 42);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    executor.run_all();  // the queued job finds the task already done
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(group.active_count(), 0u);
}

TEST(TaskGroup, JoinThatEndsEarlyCancelsTheTaskAndWaitsForIt) {
    struct Case {
        const char* name;
        bool cancel_joiner;  // otherwise the deadline passes
        ConcurrencyError expected;
    };
    for (const Case& c : {Case{"deadline", false, ConcurrencyError::TimedOut},
                          Case{"joiner cancelled", true, ConcurrencyError::Cancelled}}) {
        SCOPED_TRACE(c.name);
        core::TaskPool pool;
        core::TaskGroup group(pool);
        std::latch started(1);
        auto task_stopped = std::make_shared<std::atomic<bool>>(false);
        auto handle = group.spawn([&started, task_stopped](const CancellationToken& token) -> Result<void> {
            started.count_down();
            // Returns true when the token was cancelled and false when the hour ran out, so the
            // flag below also proves why the wait ended.
            bool cancelled = token.wait_for(1h);
            std::this_thread::sleep_for(10ms);  // a slow clean-up the joiner must wait for
            *task_stopped = cancelled;
            return {};
        });
        ASSERT_TRUE(handle);
        // The task must be running on the pool before the join. An unstarted one could be run
        // inline on this thread, which would test a different path.
        started.wait();

        CancellationToken joiner;
        std::thread canceller;
        auto deadline = core::no_deadline();
        if (c.cancel_joiner) {
            canceller = std::thread([&] {
                std::this_thread::sleep_for(10ms);
                joiner.cancel();
            });
        } else {
            deadline = core::deadline_in(10ms);
        }
        auto joined = handle->join(joiner, deadline);
        // The flag is set 10ms after the task notices the cancellation, so seeing it here proves
        // that join waited for the task to finish and not merely for the request to be sent. Tasks
        // may thus refer to the joiner's locals.
        EXPECT_TRUE(task_stopped->load()) << "join returned before the cancelled task finished";
        ASSERT_FALSE(joined.has_value());
        EXPECT_TRUE(joined.error().is(c.expected));
        EXPECT_FALSE(group.token().is_cancelled()) << "only the joined task is cancelled";
        // Only the cancelling case starts this thread; in the deadline case there is nothing to
        // join.
        if (canceller.joinable()) canceller.join();
    }
}

TEST(TaskGroup, JoinWithAnEndedWaitDoesNotRunAnUnstartedTask) {
    ManualExecutor executor;
    core::TaskGroup group(executor);
    std::atomic<bool> ran = false;
    auto handle = group.spawn([&](const CancellationToken&) -> Result<void> {
        ran = true;
        return {};
    });
    ASSERT_TRUE(handle);
    CancellationToken joiner;
    // Cancelled before the join, so the ended wait must win over the inline run that join would
    // otherwise do.
    joiner.cancel();
    auto joined = handle->join(joiner);
    ASSERT_FALSE(joined.has_value());
    EXPECT_TRUE(joined.error().is(ConcurrencyError::Cancelled));
    // The abandoned job is still in the executor's queue; running it now must find the task
    // settled and skip the callable.
    executor.run_all();
    EXPECT_FALSE(ran.load());
}

TEST(TaskGroup, CancellingTheParentOrTheGroupReachesEveryTask) {
    core::TaskPool pool;
    CancellationToken parent;
    core::TaskGroup group(pool, parent);
    // The value is true only if cancellation ended the wait, so each successful join below shows
    // that the token reached that task.
    auto wait_for_cancel = [](const CancellationToken& token) -> Result<bool> { return token.wait_for(1h); };
    auto first = group.spawn(wait_for_cancel);
    auto second = group.spawn(wait_for_cancel);
    ASSERT_TRUE(first && second);
    parent.cancel();
    EXPECT_TRUE(first->join().value());
    EXPECT_TRUE(second->join().value());

    // This group has no parent token, so its own cancel is the only source.
    core::TaskGroup other(pool);
    auto third = other.spawn(wait_for_cancel);
    ASSERT_TRUE(third);
    other.cancel();
    EXPECT_TRUE(third->join().value());
}

TEST(TaskGroup, DestroyingTheGroupCancelsRunningTasksAndSettlesUnstartedOnes) {
    core::TaskPool pool;
    ManualExecutor never_started;
    auto running_stopped = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> unstarted_ran = false;
    // Declared outside the inner scope so that the handle outlives the group and can be asked for
    // its result afterwards.
    core::TaskHandle<void> unstarted;
    {
        core::TaskGroup group(pool);
        std::latch started(1);
        auto running = group.spawn([&started, running_stopped](const CancellationToken& token) -> Result<void> {
            started.count_down();
            token.wait_for(1h);
            std::this_thread::sleep_for(5ms);
            *running_stopped = true;
            return {};
        });
        ASSERT_TRUE(running);
        // The group tracks this task although it sits on another executor, one that will not run
        // it while the group lives.
        auto queued = group.spawn_on(never_started, [&](const CancellationToken&) -> Result<void> {
            unstarted_ran = true;
            return {};
        });
        ASSERT_TRUE(queued);
        unstarted = std::move(*queued);
        // Ensures that the first task is really running when the group is destroyed, so both the
        // running and the unstarted case are covered.
        started.wait();
        EXPECT_EQ(group.active_count(), 2u);
    }
    // Set 5ms after the cancellation, so the destructor must have waited for the running task and
    // not just signalled it.
    EXPECT_TRUE(running_stopped->load());
    // Checked before the join, so the Cancelled result comes from the group's destructor and not
    // from anything join does.
    ASSERT_TRUE(unstarted.is_finished());
    auto result = unstarted.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(ConcurrencyError::Cancelled));
    never_started.run_all();
    EXPECT_FALSE(unstarted_ran.load());
}

TEST(TaskGroup, SpawnFailsWhenThePoolIsFull) {
    core::TaskPool pool(1);
    core::TaskGroup group(pool);
    std::latch release(1);
    auto busy = group.spawn([&release](const CancellationToken&) -> Result<void> {
        release.wait();
        return {};
    });
    ASSERT_TRUE(busy);
    // The pool's one slot must be visibly taken, or the next spawn could be accepted.
    ASSERT_TRUE(eventually([&] { return pool.busy_count() == 1; }));
    auto refused = group.spawn([](const CancellationToken&) -> Result<void> { return {}; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is(ConcurrencyError::PoolFull));
    // A refused task must not stay registered, or the group would wait for something that never
    // runs.
    EXPECT_EQ(group.active_count(), 1u);
    // The busy task ignores its token, so it has to be released before anything waits for it.
    release.count_down();
    EXPECT_TRUE(busy->join().has_value());
}

}  // namespace
