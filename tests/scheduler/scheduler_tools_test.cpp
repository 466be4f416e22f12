// The agent's scheduler tools through the tool hub's dispatch: argument decoding, the default zone, the result
// texts and the store's errors as the agent reads them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "scheduler/runner/scheduler_tool_operations.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "tools/internal_servers.h"

namespace {

using namespace lumora::scheduler;

class SchedulerTools : public ::testing::Test {
protected:
    SchedulerTools() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir_ / "lumora.db";
        pool_ = *lumora::store::DbPool::open(options);
        EXPECT_TRUE(lumora::store::initialize_schema(*pool_));
        store_ = std::make_shared<ScheduledTaskStore>(pool_, clock_);
        lumora::tools::InternalServerHandles handles;
        handles.scheduler = make_scheduler_tool_operations(store_);
        hub_ = lumora::tools::build_internal_servers(
            std::move(handles), std::make_shared<lumora::tools::FeatureSwitches>(lumora::tools::EnabledFeatures{}));
    }

    std::string call(std::string_view name, std::string_view arguments) {
        auto parsed = core::json::parse_value(arguments);
        EXPECT_TRUE(parsed);
        auto text = lumora::tools::dispatch_internal_tool(*hub_, name, *parsed, core::CancellationToken::never());
        EXPECT_TRUE(text) << name;
        return text.value_or("");
    }
    nlohmann::json call_json(std::string_view name, std::string_view arguments) {
        return nlohmann::json::parse(call(name, arguments));
    }
    std::int64_t rows() {
        auto connection = pool_->acquire();
        return *(*connection)->fetch_int("SELECT COUNT(*) FROM scheduled_tasks");
    }

    testing_support::TempDir dir_{"lumora-scheduler-tools"};
    testing_support::FakeClock clock_{*core::parse_rfc3339("2025-01-03T12:00:10Z")};
    std::shared_ptr<lumora::store::DbPool> pool_;
    std::shared_ptr<ScheduledTaskStore> store_;
    std::shared_ptr<const lumora::tools::InternalServers> hub_;
};

TEST_F(SchedulerTools, AnEmptyListIsWrittenIndented) {
    EXPECT_EQ(call("scheduler_list", R"({"ignored":1})"), "{\n  \"count\": 0,\n  \"tasks\": []\n}");
}

TEST_F(SchedulerTools, CreateDefaultsTheZoneAndAnswersTheSummaryInFieldOrder) {
    for (const auto* arguments : {R"({"cron_expr":"0 9 * * 1","prompt":"Resume"})",
                                  R"({"cron_expr":"0 9 * * 1","prompt":"Resume","schedule_tz":null,"name":null})"}) {
        const auto created = call_json("scheduler_create", arguments);
        EXPECT_EQ(created["schedule_tz"], "America/Mexico_City") << arguments;
        EXPECT_EQ(created["next_run"], "2025-01-06T15:00:00+00:00");
    }
    const auto text = call("scheduler_create", R"({"cron_expr":"0 18 * * *","prompt":"Hola","name":"Tarde",
                                                 "schedule_tz":"UTC"})");
    const auto id = nlohmann::json::parse(text)["id"].get<std::string>();
    EXPECT_EQ(text, "{\n  \"id\": \"" + id +
                        "\",\n  \"name\": \"Tarde\",\n  \"enabled\": true,\n  \"schedule_expr\": \"0 18 * * *\",\n"
                        "  \"schedule_tz\": \"UTC\",\n  \"prompt\": \"Hola\",\n  \"next_run\": "
                        "\"2025-01-03T18:00:00+00:00\",\n  \"last_run\": null,\n  \"last_status\": null,\n"
                        "  \"consecutive_errors\": 0\n}");
    const auto listed = call_json("scheduler_list", "{}");
    EXPECT_EQ(listed["count"], 3);
    EXPECT_EQ(listed["tasks"][0]["id"], id);  // earliest next run first
}

TEST_F(SchedulerTools, RefusedCallsAnswerTheErrorObjectAndWriteNothing) {
    struct Case {
        const char* tool;
        const char* arguments;
        const char* message_part;
    };
    const Case cases[] = {
        {"scheduler_create", R"({"prompt":"x"})", "cron_expr"},
        {"scheduler_create", R"({"cron_expr":"* * * * *","prompt":"x","schedule_tz":""})", "Invalid timezone: "},
        {"scheduler_create", R"({"cron_expr":"* * * * *","prompt":"x","schedule_tz":"Mars/Base"})",
         "Invalid timezone: Mars/Base"},
        {"scheduler_create", R"({"cron_expr":"61 * * * *","prompt":"x"})", "Invalid cron expression '61 * * * *'"},
        {"scheduler_create", R"({"cron_expr":"0 0 30 2 *","prompt":"x"})", "No upcoming schedule for '0 0 30 2 *'"},
        {"scheduler_set_enabled", R"({"id":"nadie","enabled":"true"})", "expected a boolean"},
        {"scheduler_set_enabled", R"({"id":"nadie","enabled":true})", "Task not found: nadie"},
        {"scheduler_update", R"({"id":"nadie","cron_expr":"* * * * *","prompt":"x"})", "Task not found: nadie"},
        {"scheduler_delete", R"({"id":"nadie"})", "Task not found: nadie"},
    };
    for (const auto& c : cases) {
        const auto result = call_json(c.tool, c.arguments);
        EXPECT_EQ(result["error"], true) << c.tool << " " << c.arguments;
        EXPECT_NE(result["message"].get<std::string>().find(c.message_part), std::string::npos)
            << c.arguments << " -> " << result.dump();
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(call("scheduler_delete", R"({"id":"nadie"})"),
              "{\n  \"error\": true,\n  \"message\": \"Task not found: nadie\"\n}");
    // Pausing an unknown task is not an error.
    EXPECT_EQ(call("scheduler_set_enabled", R"({"id":"nadie","enabled":false})"),
              "{\n  \"enabled\": false,\n  \"id\": \"nadie\"\n}");
}

TEST_F(SchedulerTools, UpdateKeepsTheZoneClearsAMissingNameAndKeepsTheNextRunOfAnUnchangedExpression) {
    const auto id = call_json("scheduler_create", R"({"cron_expr":"0 9 * * *","prompt":"a","name":"N",
                                                    "schedule_tz":"UTC"})")["id"]
                        .get<std::string>();
    clock_.advance(std::chrono::hours(30));
    const auto same = call_json("scheduler_update",
                                R"({"id":")" + id + R"(","cron_expr":"0 9 * * *","prompt":"b","schedule_tz":"Europe/Madrid"})");
    EXPECT_EQ(same["next_run"], "2025-01-04T09:00:00+00:00");  // in the past now, kept
    EXPECT_EQ(same["name"], nullptr);
    EXPECT_EQ(same["schedule_tz"], "UTC");
    EXPECT_EQ(same["prompt"], "b");
    const auto changed = call_json("scheduler_update", R"({"id":")" + id + R"(","cron_expr":"0  9 * * *","prompt":"b"})");
    EXPECT_EQ(changed["next_run"], "2025-01-05T09:00:00+00:00");

    EXPECT_EQ(call_json("scheduler_set_enabled", R"({"id":")" + id + R"(","enabled":false})")["enabled"], false);
    EXPECT_EQ(call_json("scheduler_delete", R"({"id":")" + id + R"("})")["deleted"], true);
    EXPECT_EQ(rows(), 0);
}

}  // namespace
