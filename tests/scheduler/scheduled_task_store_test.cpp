/*
 * Exercises the store of scheduled tasks against a real database file in a temporary directory.
 * Every test gets a fresh schema and a fake clock, so next runs can be written as exact instants.
 * Changes go through the store's own calls, and rows are then read back through its list to see
 * what was really saved. Plain SQL is used to count rows and to plant states that the store would
 * refuse to create, such as a broken expression or unreadable settings.
 */
#include "scheduler/scheduled_task_store.h"

#include <gtest/gtest.h>

#include <set>

#include "core/json/json_value.h"
#include "core/json/writer.h"
#include "core/text/time_format.h"
#include "scheduler/next_run.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora::scheduler;

constexpr const char* kMexico = "America/Mexico_City";

class ScheduledTaskStoreTest : public ::testing::Test {
protected:
    // Static because it runs as the initializer of pool_, while the fixture is still being built;
    // it uses only the directory it is handed.
    static std::shared_ptr<lumora::store::DbPool> open_pool(const testing_support::TempDir& dir) {
        lumora::store::DbPoolOptions options;
        options.database_file = dir / "lumora.db";
        auto opened = lumora::store::DbPool::open(options);
        EXPECT_TRUE(opened) << opened.error().message();
        // A function that returns a value cannot use ASSERT, so the failure is recorded above and
        // a null pool is returned by hand.
        if (!opened) return nullptr;
        EXPECT_TRUE(lumora::store::initialize_schema(**opened));
        return *opened;
    }

    std::int64_t count() {
        auto connection = pool_->acquire();
        return *(*connection)->fetch_int("SELECT COUNT(*) FROM scheduled_tasks");
    }
    // A failed ASSERT leaves only this helper, not the calling test, though the test is still
    // marked as failed.
    void sql(std::string_view statement) {
        auto connection = pool_->acquire();
        auto done = (*connection)->execute(statement);
        ASSERT_TRUE(done) << done.error().message();
    }
    // Reads the task back through the list, so the caller sees what is stored and not what a
    // create or update call returned.
    ScheduledTask only(const std::string& id) {
        auto listed = store_.list_scheduled_tasks();
        EXPECT_TRUE(listed);
        for (auto& task : *listed) {
            if (task.id == id) return task;
        }
        ADD_FAILURE() << "no task " << id;
        return {};
    }
    // Creates a task in the Mexico City zone with a fixed prompt, no thread and no settings, for
    // tests where only the schedule matters.
    ScheduledTask create(const std::string& expr, std::optional<std::string> name = std::nullopt) {
        auto created = store_.create_scheduled_task(std::move(name), expr, kMexico, "Resume mi correo", std::nullopt,
                                                    nullptr);
        EXPECT_TRUE(created) << created.error().message();
        return created ? *created : ScheduledTask{};
    }

    // Declaration order matters: the pool opens its file inside dir_, and the store needs both the
    // pool and the clock. Destruction runs in reverse, so the store and this reference to the pool
    // go before the directory.
    testing_support::TempDir dir_{"lumora-cron-store"};
    // Friday 2025-01-03, 06:00:00.25 in Mexico City.
    testing_support::FakeClock clock_{*core::parse_rfc3339("2025-01-03T12:00:00.25Z")};
    std::shared_ptr<lumora::store::DbPool> pool_ = open_pool(dir_);
    ScheduledTaskStore store_{pool_, clock_};
};

TEST_F(ScheduledTaskStoreTest, CreateStoresTheExpressionAsWrittenAndTheNextWeekdayRun) {
    core::Json settings = core::Json::object();
    settings["temperature"] = 0.5;
    auto created = store_.create_scheduled_task(std::string("Resumen"), "0 9 * * 1-5", kMexico, "Resume mi correo", 7,
                                                &settings);
    ASSERT_TRUE(created) << created.error().message();
    // It is Friday 06:00 in Mexico City, so the first weekday run is the same day at 09:00, which
    // is 15:00 UTC.
    EXPECT_EQ(created->next_run, "2025-01-03T15:00:00+00:00");
    // The creation time keeps milliseconds, unlike next_run, which has whole seconds only.
    EXPECT_EQ(created->created_at, "2025-01-03T12:00:00.250+00:00");
    // The length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(created->id.size(), 36u);

    const auto row = only(created->id);
    EXPECT_EQ(row.schedule_expr, "0 9 * * 1-5");
    EXPECT_TRUE(row.enabled);
    EXPECT_EQ(row.consecutive_errors, 0);
    EXPECT_FALSE(row.last_run);
    EXPECT_FALSE(row.last_status);
    EXPECT_EQ(row.thread_id, 7);
    EXPECT_EQ(row.name, "Resumen");
    // Comparing the whole record pins the order of the fields and shows that missing values are
    // written as null, not left out.
    EXPECT_EQ(core::json::write_record(scheduled_task_json(row)),
              "{\"id\":\"" + row.id +
                  "\",\"name\":\"Resumen\",\"enabled\":true,\"schedule_expr\":\"0 9 * * 1-5\","
                  "\"schedule_tz\":\"America/Mexico_City\",\"prompt\":\"Resume mi correo\",\"thread_id\":7,"
                  "\"generation_config\":{\"temperature\":0.5},\"next_run\":\"2025-01-03T15:00:00+00:00\","
                  "\"last_run\":null,\"last_status\":null,\"consecutive_errors\":0,"
                  "\"created_at\":\"2025-01-03T12:00:00.250+00:00\"}");

    EXPECT_NE(create("0 9 * * 1-5").id, created->id);  // same arguments, another task
}

// Both checks happen before the insert, so a rejected task leaves no row behind.
TEST_F(ScheduledTaskStoreTest, RejectedZoneOrExpressionInsertsNothing) {
    auto zone = store_.create_scheduled_task(std::nullopt, "0 9 * * *", "Mars/Base", "x", std::nullopt, nullptr);
    ASSERT_FALSE(zone);
    EXPECT_EQ(zone.error().message(), "Invalid timezone: Mars/Base");
    auto expr = store_.create_scheduled_task(std::nullopt, "0 99 * * *", kMexico, "x", std::nullopt, nullptr);
    ASSERT_FALSE(expr);
    EXPECT_TRUE(expr.error().is(NextRunError::InvalidExpression));
    EXPECT_EQ(count(), 0);
}

TEST_F(ScheduledTaskStoreTest, ListIsInNextRunOrderAndIncludesPausedTasks) {
    // Created out of order on purpose: the next runs are Monday, today at 07:00 and today at
    // 08:00, so insertion order would fail the checks below.
    const auto weekly = create("0 9 * * 1");    // Monday 2025-01-06
    const auto hourly = create("0 * * * *");    // 07:00 today
    const auto daily = create("0 8 * * *");     // 08:00 today
    ASSERT_TRUE(store_.set_scheduled_task_enabled(daily.id, false));
    auto listed = store_.list_scheduled_tasks();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].id, hourly.id);
    // Pausing leaves the task in its place by next run, ahead of the weekly one.
    EXPECT_EQ((*listed)[1].id, daily.id);
    EXPECT_FALSE((*listed)[1].enabled);
    EXPECT_EQ((*listed)[2].id, weekly.id);
}

TEST_F(ScheduledTaskStoreTest, UpdateKeepsThePastNextRunForTheSameExpressionAndRecomputesInTheStoredZone) {
    auto created = store_.create_scheduled_task(std::string("A"), "0 9 * * *", "Europe/Madrid", "x", std::nullopt,
                                                nullptr);
    ASSERT_TRUE(created);
    // 12:00 UTC is 13:00 in Madrid, past 09:00, so the first run is the next day at 08:00 UTC.
    EXPECT_EQ(created->next_run, "2025-01-04T08:00:00+00:00");
    clock_.advance(std::chrono::hours(72));  // the stored next run is now in the past
    // An unchanged expression leaves next_run alone even when it is overdue, so editing only the
    // prompt does not lose a run that is still waiting.
    auto same = store_.update_scheduled_task(created->id, std::nullopt, "0 9 * * *", "nuevo texto");
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_EQ(same->next_run, "2025-01-04T08:00:00+00:00");
    // The name is replaced, not merged: passing none clears the earlier "A".
    EXPECT_FALSE(same->name);
    EXPECT_EQ(same->prompt, "nuevo texto");

    auto changed = store_.update_scheduled_task(created->id, std::string("B"), "30 9 * * *", "x");
    ASSERT_TRUE(changed);
    // The clock now reads 6 January, 13:00 in Madrid, so 09:30 falls on the 7th and is 08:30 UTC.
    EXPECT_EQ(changed->next_run, "2025-01-07T08:30:00+00:00");  // Madrid, not the caller's zone
    EXPECT_EQ(changed->schedule_tz, "Europe/Madrid");
    EXPECT_EQ(changed->name, "B");

    auto bad = store_.update_scheduled_task(created->id, std::nullopt, "nope", "x");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(NextRunError::InvalidExpression));
    // The failed update changed nothing: the expression from the last good one is still stored.
    EXPECT_EQ(only(created->id).schedule_expr, "30 9 * * *");
}

TEST_F(ScheduledTaskStoreTest, UnknownIdsAreNotFoundExceptForDisabling) {
    const std::string id = "00000000-0000-4000-8000-000000000000";
    const std::string expected = "Task not found: " + id;
    EXPECT_EQ(store_.update_scheduled_task(id, std::nullopt, "0 9 * * *", "x").error().message(), expected);
    EXPECT_EQ(store_.delete_scheduled_task(id).error().message(), expected);
    EXPECT_EQ(store_.set_scheduled_task_enabled(id, true).error().message(), expected);
    // Disabling an unknown task succeeds, as a task that does not exist is not running either;
    // enabling needs the row to compute a next run.
    EXPECT_TRUE(store_.set_scheduled_task_enabled(id, false));

    const auto task = create("0 9 * * *");
    EXPECT_TRUE(store_.delete_scheduled_task(task.id));
    // Deleting is not repeatable: the second call reports NotFound, which tells a caller that the
    // row was already gone.
    auto again = store_.delete_scheduled_task(task.id);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(ScheduledTaskError::NotFound));
}

TEST_F(ScheduledTaskStoreTest, EnablingStartsAfreshAndAnUnparsableExpressionKeepsTheTaskPaused) {
    const auto task = create("0 9 * * *");
    // Plants a task that was paused after four errors and is long overdue; there is no WHERE
    // because the table holds one row.
    sql("UPDATE scheduled_tasks SET enabled = 0, consecutive_errors = 4, next_run = '2020-01-01T00:00:00+00:00'");
    ASSERT_TRUE(store_.set_scheduled_task_enabled(task.id, true));
    auto row = only(task.id);
    EXPECT_TRUE(row.enabled);
    EXPECT_EQ(row.consecutive_errors, 0);
    // The run missed in 2020 is not caught up; the next one is counted from the clock, today at
    // 09:00 local time.
    EXPECT_EQ(row.next_run, "2025-01-03T15:00:00+00:00");

    // Four fields are neither the five-field nor the six-field form, so no next run can be
    // computed.
    sql("UPDATE scheduled_tasks SET enabled = 0, schedule_expr = '0 9 * *'");
    auto enabled = store_.set_scheduled_task_enabled(task.id, true);
    ASSERT_FALSE(enabled);
    EXPECT_TRUE(enabled.error().is(NextRunError::InvalidExpression));
    // The next run is worked out before the switch, so the error leaves the task paused instead of
    // on with a stale time.
    EXPECT_FALSE(only(task.id).enabled);
}

TEST_F(ScheduledTaskStoreTest, GenerationSettingsThatAreNotJsonReadAsNull) {
    const auto task = create("0 9 * * *");
    // Text cut off like this must not make the whole list fail, since one bad row would then hide
    // every task.
    sql("UPDATE scheduled_tasks SET generation_config = '{not json'");
    const auto row = only(task.id);
    EXPECT_FALSE(row.generation_config);
    EXPECT_TRUE(scheduled_task_json(row)["generation_config"].is_null());
}

}  // namespace
