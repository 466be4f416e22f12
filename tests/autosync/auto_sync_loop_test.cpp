#include "autosync/auto_sync_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "autosync/scheduled_sync.h"
#include "autosync_fixture.h"

namespace autosync_test {
namespace {

using lumora::scheduler::SyncStarted;

using AutoSyncLoopTest = SchedulerFixture;

IntegrationSchedule due_email(UtcTime now) {
    return make_schedule(IntegrationKind::Email, 30, true, std::nullopt, now - 1min);
}

TEST_F(AutoSyncLoopTest, DueOnlyWhenEnabledWithAnIntervalAPassedTimeAndNoBackOff) {
    struct Case {
        const char* what;
        IntegrationSchedule schedule;
        bool due;
    };
    auto with = [&](auto change) {
        auto s = due_email(now());
        change(s);
        return s;
    };
    const Case cases[] = {
        {"due", due_email(now()), true},
        {"due exactly now", with([&](auto& s) { s.next_sync_at = now(); }), true},
        {"interval 0", with([](auto& s) { s.interval_minutes = 0; }), false},
        {"never armed", with([](auto& s) { s.next_sync_at.reset(); }), false},
        {"disabled", with([](auto& s) { s.enabled = false; }), false},
        {"not yet", with([&](auto& s) { s.next_sync_at = now() + 1s; }), false},
        {"backed off", with([&](auto& s) { s.backed_off_until = now() + 1min; }), false},
        {"back-off over", with([&](auto& s) { s.backed_off_until = now(); }), true},
    };
    for (const auto& c : cases) {
        set_schedule(c.schedule);
        EXPECT_EQ(scheduler->due_integrations(now()).size(), c.due ? 1u : 0u) << c.what;
    }
}

TEST_F(AutoSyncLoopTest, RecordsSuccessSkipAndBackedOffFailures) {
    std::expected<void, std::string> outcome;
    const RunScheduledSync run = [&](IntegrationKind) { return outcome; };
    set_schedule(due_email(now()));

    // Failures: the wait doubles from two intervals up to eight, and the count grows.
    outcome = std::unexpected(std::string("Sync failed: Graph API error: 503"));
    const std::int64_t expected_factor[] = {2, 4, 8, 8};
    for (std::uint32_t i = 0; i < 4; ++i) {
        process_auto_sync_tick(*scheduler, run);
        const auto s = schedule_of(IntegrationKind::Email);
        EXPECT_EQ(s.consecutive_failures, i + 1);
        EXPECT_EQ(s.next_sync_at, now() + std::chrono::minutes(30 * expected_factor[i])) << i;
        EXPECT_EQ(s.backed_off_until, s.next_sync_at);
        clock.advance(std::chrono::minutes(30 * expected_factor[i]));
    }

    // A skip moves the next run on by one interval and counts nothing.
    outcome = std::unexpected(std::string("skipped:already_running"));
    process_auto_sync_tick(*scheduler, run);
    auto s = schedule_of(IntegrationKind::Email);
    EXPECT_EQ(s.consecutive_failures, 4u);
    EXPECT_EQ(s.next_sync_at, now() + 30min);
    EXPECT_FALSE(s.last_sync_at);

    // A success ends the back-off and counts from its own end.
    clock.advance(30min);
    outcome = {};
    process_auto_sync_tick(*scheduler, run);
    s = schedule_of(IntegrationKind::Email);
    EXPECT_EQ(s.consecutive_failures, 0u);
    EXPECT_FALSE(s.backed_off_until);
    EXPECT_EQ(s.last_sync_at, now());
    EXPECT_EQ(s.next_sync_at, now() + 30min);
    // Each outcome was saved.
    auto reloaded = make_scheduler();
    ASSERT_TRUE(reloaded->load_state());
    EXPECT_EQ(reloaded->get_all_schedules(), scheduler->get_all_schedules());
}

TEST_F(AutoSyncLoopTest, APausedSchedulerStartsNothing) {
    set_schedule(due_email(now()));
    scheduler->pause();
    drain();
    int runs = 0;
    process_auto_sync_tick(*scheduler, [&](IntegrationKind) -> std::expected<void, std::string> {
        ++runs;
        return {};
    });
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(drain().empty());
    scheduler->resume();
    process_auto_sync_tick(*scheduler, [&](IntegrationKind) -> std::expected<void, std::string> {
        ++runs;
        return {};
    });
    EXPECT_EQ(runs, 1);
}

TEST_F(AutoSyncLoopTest, ClearingDataHoldsTheLoopAndAResetIsNotWrittenBack) {
    set_schedule(due_email(now()));
    const auto stored_before = stored_row("state_json");
    int runs = 0;
    // The clearing starts while the run is under way: the run is cancelled and the loop held.
    const RunScheduledSync cancelled_by_clearing = [&](IntegrationKind) -> std::expected<void, std::string> {
        ++runs;
        scheduler->hold();
        return std::unexpected(std::string("Pipeline cancelled"));
    };
    process_auto_sync_tick(*scheduler, cancelled_by_clearing);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(schedule_of(IntegrationKind::Email).consecutive_failures, 0u);  // not the source's failure
    EXPECT_EQ(stored_row("state_json"), stored_before);                        // nothing saved while held

    // Held: nothing starts, however overdue.
    clock.advance(2h);
    process_auto_sync_tick(*scheduler, cancelled_by_clearing);
    EXPECT_EQ(runs, 1);

    // The full reset empties the table; the release reads it again instead of keeping the old schedules.
    {
        auto connection = pool->acquire();
        ASSERT_TRUE((*connection)->execute("DELETE FROM scheduler_state"));
    }
    scheduler->release();
    EXPECT_FALSE(scheduler->is_held());
    EXPECT_TRUE(scheduler->get_all_schedules().empty());
    EXPECT_FALSE(stored_row("state_json"));

    // A clearing that keeps the stored state gets it back whole; a release without a hold changes nothing.
    set_schedule(due_email(now()));
    scheduler->hold();
    scheduler->release();
    scheduler->release();
    EXPECT_EQ(scheduler->get_all_schedules().size(), 1u);
    process_auto_sync_tick(*scheduler, [&](IntegrationKind) -> std::expected<void, std::string> {
        ++runs;
        return {};
    });
    EXPECT_EQ(runs, 2);
}

TEST_F(AutoSyncLoopTest, TheLoopTicksAtOnceThenOnTheClockAndEndsWithItsToken) {
    set_schedule(make_schedule(IntegrationKind::Files, 5, true, std::nullopt, now()));
    drain();
    std::mutex mutex;
    std::condition_variable ran;
    int runs = 0;
    RunScheduledSync run = [&](IntegrationKind kind) -> std::expected<void, std::string> {
        EXPECT_EQ(kind, IntegrationKind::Files);
        std::lock_guard lock(mutex);
        ++runs;
        ran.notify_all();
        return {};
    };
    auto wait_runs = [&](int count) {
        std::unique_lock lock(mutex);
        return ran.wait_for(lock, 30s, [&] { return runs >= count; });
    };
    std::thread loop([&] { run_auto_sync_loop(scheduler, run, 10s); });
    ASSERT_TRUE(wait_runs(1));  // the first tick comes at once
    // Three simulated intervals, each passed in one step: the missed ticks fire at once and the due one runs.
    for (int interval = 1; interval <= 3; ++interval) {
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(5min);
        ASSERT_TRUE(wait_runs(interval + 1));
    }
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(runs, 4);
    }
    EXPECT_EQ(drain().size(), 4u);  // one SyncStarted per run
    stop.cancel();
    loop.join();
}

TEST(ScheduledSync, ASwitchedOffIntegrationIsSkippedWithoutARun) {
    lumora::config::IntegrationsConfig integrations;  // every switch off
    auto run = scheduled_sync_over_pipeline(nullptr, [&] { return integrations; });
    for (auto kind : {IntegrationKind::Email, IntegrationKind::Teams, IntegrationKind::OneNote, IntegrationKind::OneDrive}) {
        auto outcome = run(kind);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "skipped:integration_disabled");
    }
    // Local files have no switch: without a pipeline the run fails instead.
    auto files = run(IntegrationKind::Files);
    ASSERT_FALSE(files);
    EXPECT_NE(files.error(), "skipped:integration_disabled");
    integrations.teams_enabled = true;
    EXPECT_NE(run(IntegrationKind::Teams).error(), "skipped:integration_disabled");
}

}  // namespace
}  // namespace autosync_test
