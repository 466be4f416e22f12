#include <memory>

#include "commands_fixture.h"
#include "core/text/time_format.h"
#include "scheduler/scheduled_task_store.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

class SchedulerCronCommandsTest : public commands_test::CommandsFixture {
protected:
    SchedulerCronCommandsTest() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir_ / "lumora.db";
        auto db = lumora::store::DbPool::open(options);
        EXPECT_TRUE(db);
        EXPECT_TRUE(lumora::store::initialize_schema(**db));
        store_ = std::make_unique<lumora::scheduler::ScheduledTaskStore>(*db, clock_);
        context.scheduled_tasks = store_.get();
        context.schedule_zone = "America/Mexico_City";
    }

    testing_support::TempDir dir_{"lumora-cron-cmd"};
    // Friday 2025-01-03, 06:00 in Mexico City.
    testing_support::FakeClock clock_{*core::parse_rfc3339("2025-01-03T12:00:00Z")};
    std::unique_ptr<lumora::scheduler::ScheduledTaskStore> store_;
};

TEST_F(SchedulerCronCommandsTest, CreateListUpdateEnableAndDelete) {
    EXPECT_EQ(value("scheduler_cron_list"), core::Json::array());
    auto created = value("scheduler_cron_create", {{"cronExpr", "0 9 * * 1-5"}, {"message", "Resume mi correo"}});
    EXPECT_TRUE(created["name"].is_null());
    EXPECT_EQ(created["schedule_tz"], "America/Mexico_City");
    EXPECT_EQ(created["enabled"], true);
    EXPECT_EQ(created["consecutive_errors"], 0);
    EXPECT_TRUE(created["generation_config"].is_null());
    EXPECT_EQ(created["next_run"], "2025-01-03T15:00:00+00:00");
    const std::string id = created["id"];

    EXPECT_EQ(error("scheduler_cron_create", {{"cronExpr", "0 9 * *"}, {"message", "x"}}).rfind(
                  "Invalid cron expression '0 9 * *': ", 0),
              0u);
    EXPECT_EQ(value("scheduler_cron_list").size(), 1u);

    clock_.advance(std::chrono::hours(24));
    auto updated = value("scheduler_cron_update",
                         {{"id", id}, {"name", "Correo"}, {"cronExpr", "0 9 * * 1-5"}, {"message", "Otro texto"}});
    EXPECT_EQ(updated["next_run"], "2025-01-03T15:00:00+00:00");
    EXPECT_EQ(updated["prompt"], "Otro texto");
    EXPECT_EQ(updated["name"], "Correo");

    const std::string missing = "00000000-0000-4000-8000-000000000000";
    EXPECT_EQ(value("scheduler_cron_set_enabled", {{"id", missing}, {"enabled", false}}), nullptr);
    EXPECT_EQ(error("scheduler_cron_set_enabled", {{"id", missing}, {"enabled", true}}), "Task not found: " + missing);
    EXPECT_EQ(value("scheduler_cron_set_enabled", {{"id", id}, {"enabled", false}}), nullptr);
    EXPECT_EQ(value("scheduler_cron_list")[0]["enabled"], false);

    EXPECT_EQ(value("scheduler_cron_delete", {{"id", id}}), nullptr);
    EXPECT_EQ(error("scheduler_cron_delete", {{"id", id}}), "Task not found: " + id);
    EXPECT_NE(error("scheduler_cron_create", {{"message", "x"}}).find("cronExpr"), std::string::npos);
}

}  // namespace
