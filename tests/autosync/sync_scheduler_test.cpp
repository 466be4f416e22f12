/*
 * Drives the scheduler through its public calls and checks three effects of each change: the
 * schedule in memory, the single database row and the emitted events. `update_schedule`, `pause`
 * and `resume` save the state themselves, and `load_state` replaces the memory only when the row
 * can be read. The expected times are computed from the fixture's `now()` and `jitter`, so they
 * can be compared exactly.
 */
#include <gtest/gtest.h>

#include "autosync_fixture.h"
#include "core/text/time_format.h"

namespace autosync_test {
namespace {

using lumora::scheduler::PauseStateChanged;
using lumora::scheduler::ScheduleUpdated;

using SyncSchedulerTest = SchedulerFixture;

TEST_F(SyncSchedulerTest, UpdateClampsTheIntervalAndArmsOnlyEnabledPositiveSchedules) {
    struct Case {
        std::int32_t requested;
        bool enabled;
        std::int32_t stored;
        bool armed;
    };
    // Positive intervals are held between 5 and 1440 minutes: 1 becomes 5 and 5000 becomes 1440.
    // Zero and negative ones become 0, which leaves the schedule enabled but without a next run. A
    // disabled schedule keeps its 60 minutes and is not armed either.
    const Case cases[] = {{1, true, 5, true},     {5000, true, 1440, true}, {0, true, 0, false},
                          {-3, true, 0, false},   {60, false, 60, false},   {60, true, 60, true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(scheduler->update_schedule(IntegrationKind::Email, c.requested, c.enabled));
        const auto s = schedule_of(IntegrationKind::Email);
        EXPECT_EQ(s.interval_minutes, c.stored) << c.requested;
        EXPECT_EQ(s.enabled, c.enabled);
        if (c.armed) {
            // Never synchronised: one interval plus the jitter from now.
            EXPECT_EQ(s.next_sync_at, now() + std::chrono::minutes(c.stored) + std::chrono::seconds(jitter));
        } else {
            EXPECT_FALSE(s.next_sync_at) << c.requested;
        }
        // Draining in each round leaves just this update's event. One is sent even when nothing
        // was armed, then with an empty `next_sync_at`.
        const auto events = drain();
        ASSERT_EQ(events.size(), 1u);
        const auto& updated = std::get<ScheduleUpdated>(events[0]);
        EXPECT_EQ(updated.next_sync_at, s.next_sync_at);
    }
}

TEST_F(SyncSchedulerTest, AnOverdueLastSyncArmsFromNow) {
    // The last run plus 60 minutes lies two hours in the past, so the next run is due now, delayed
    // only by the jitter.
    set_schedule(make_schedule(IntegrationKind::Teams, 60, true, now() - 3h));
    ASSERT_TRUE(scheduler->update_schedule(IntegrationKind::Teams, 60, true));
    EXPECT_EQ(schedule_of(IntegrationKind::Teams).next_sync_at, now() + std::chrono::seconds(jitter));
    // A recent one counts from the last run.
    set_schedule(make_schedule(IntegrationKind::Teams, 60, true, now() - 10min));
    ASSERT_TRUE(scheduler->update_schedule(IntegrationKind::Teams, 60, true));
    // Ten of the sixty minutes have already passed, which leaves 50.
    EXPECT_EQ(schedule_of(IntegrationKind::Teams).next_sync_at, now() + 50min + std::chrono::seconds(jitter));
}

TEST_F(SyncSchedulerTest, SavesOneRowAndLoadsItBack) {
    auto empty = make_scheduler();
    ASSERT_TRUE(empty->load_state());  // no row yet: nothing changes
    EXPECT_TRUE(empty->get_all_schedules().empty());
    EXPECT_FALSE(empty->is_paused());

    ASSERT_TRUE(scheduler->update_schedule(IntegrationKind::OneNote, 30, true));
    scheduler->pause();
    auto state_json = stored_row("state_json");
    ASSERT_TRUE(state_json);
    EXPECT_NE(state_json->find(R"("is_paused":true,"paused_at":"2025-03-01T14:00:00Z")"), std::string::npos);
    EXPECT_EQ(stored_row("updated_at"), "2025-03-01T14:00:00+00:00");

    // A second scheduler starts without schedules, so what it returns after loading can only come
    // from the row.
    auto reloaded = make_scheduler();
    ASSERT_TRUE(reloaded->load_state());
    EXPECT_TRUE(reloaded->is_paused());
    EXPECT_EQ(reloaded->get_all_schedules(), scheduler->get_all_schedules());

    scheduler->resume();
    EXPECT_NE(stored_row("state_json")->find(R"("is_paused":false,"paused_at":null)"), std::string::npos);
    auto connection = pool->acquire();
    // An update, a pause and a resume have each saved by now; they overwrite the same row instead
    // of adding to the table.
    EXPECT_EQ(*(*connection)->fetch_int("SELECT COUNT(*) FROM scheduler_state"), 1);
}

TEST_F(SyncSchedulerTest, AnUnreadableRowChangesNothing) {
    ASSERT_TRUE(scheduler->update_schedule(IntegrationKind::Email, 30, true));
    {
        // The inner block gives the connection up before `load_state` runs.
        auto connection = pool->acquire();
        // Still valid JSON, but without the required `is_paused`, so the failure comes from
        // reading the state and not from the database.
        ASSERT_TRUE((*connection)->execute("UPDATE scheduler_state SET state_json = '{\"schedules\":{}}' WHERE id = 1"));
    }
    const auto before = scheduler->get_all_schedules();
    auto loaded = scheduler->load_state();
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message().find("missing field `is_paused`"), std::string::npos);
    EXPECT_EQ(scheduler->get_all_schedules(), before);
}

TEST_F(SyncSchedulerTest, PauseAndResumeActOnlyOnAChange) {
    scheduler->pause();
    scheduler->pause();
    scheduler->resume();
    scheduler->resume();
    const auto events = drain();
    // Four calls give two events: the second `pause` and the second `resume` find the state
    // already as asked.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::get<PauseStateChanged>(events[0]).is_paused);
    EXPECT_FALSE(std::get<PauseStateChanged>(events[1]).is_paused);
}

}  // namespace
}  // namespace autosync_test
