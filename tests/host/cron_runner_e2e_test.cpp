// The program's own cron runner: a scheduled prompt already due when the program starts runs at once, through the
// active model (a keyless server on the loopback model peer), into a thread of its own, and its outcome is recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "child_process.h"
#include "program_files.h"
#include "log/folders.h"
#include "scheduler/scheduled_task_store.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/model_peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using host_tests::open_database;

TEST(CronRunnerInTheProgram, APromptDueAtStartRunsAtOnceAndIsRecorded) {
    testing_support::TempDir appdata("lumora-cron-e2e");
    ::setenv("APPDATA", appdata.path().c_str(), 1);
    ::unsetenv("LUMORA_TEST_ENDPOINTS");
    testing_support::ModelPeer model;
    model.stream({testing_support::chat_text_block("Tu resumen."),
                  testing_support::chat_finish_block("stop", R"({"prompt_tokens":9,"completion_tokens":2,"total_tokens":11})"),
                  testing_support::chat_done_block()});

    const auto folders = lumora::Folders::from_environment();
    ASSERT_NO_FATAL_FAILURE(host_tests::save_local_model_config(folders, model.url()));

    const fs::path database = folders.app_data_dir().value() / "lumora.db";
    std::string task_id;
    {
        auto pool = open_database(database);
        ASSERT_TRUE(lumora::store::initialize_schema(*pool));
        lumora::scheduler::ScheduledTaskStore store(pool);
        auto task = store.create_scheduled_task(std::string("Resumen"), "0 9 * * *", "UTC", "Resume mi día",
                                                std::nullopt, nullptr);
        ASSERT_TRUE(task) << task.error().message();
        task_id = task->id;
        auto connection = pool->acquire();
        ASSERT_TRUE((*connection)->execute("UPDATE scheduled_tasks SET next_run = '2020-01-01T09:00:00+00:00'"));
    }

    host_tests::ChildProcess host(std::vector<std::string>{host_tests::executable_dir() + "/lumora-test-host"});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.read_line(std::chrono::seconds(30))) << "the test host printed nothing";

    // Hang guard only: the first poll happens at start-up.
    std::string status;
    for (int wait = 0; wait < 600 && status.empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!fs::exists(database.string() + "-wal")) continue;
        auto pool = open_database(database);
        auto connection = pool->acquire();
        if (!connection) continue;
        auto row = (*connection)->fetch_optional("SELECT last_status FROM scheduled_tasks WHERE id = ?", {task_id});
        if (row && *row && std::holds_alternative<std::string>((*row)->at(0)))
            status = std::get<std::string>((*row)->at(0));
    }
    EXPECT_EQ(status, "success");
    {
        auto pool = open_database(database);
        auto connection = pool->acquire();
        auto answers = (*connection)->fetch_int(
            "SELECT COUNT(*) FROM chat_messages m JOIN chat_threads t ON t.id = m.thread_id WHERE t.source = "
            "'scheduler' AND m.role = 'assistant' AND m.content = 'Tu resumen.'");
        ASSERT_TRUE(answers);
        EXPECT_EQ(*answers, 1);
    }
    EXPECT_EQ(host.stop(), 0);
}

}  // namespace
