/*
 * Creates tasks directly in a task manager, then lists, inspects, cancels and prunes them through
 * the command table. The fixture lends its manager to the command context, so changes made on
 * either side are visible to the other. The last test takes the manager away and checks the error.
 */
#include <memory>

#include "commands_fixture.h"
#include "tasks/task_manager.h"

namespace {

using lumora::tasks::TaskManager;
using lumora::tasks::TaskProgress;
using lumora::tasks::TaskStatus;
using lumora::tasks::TaskType;

class TaskCommandsTest : public commands_test::CommandsFixture {
protected:
    TaskCommandsTest() { context.tasks = &tasks_; }
    TaskManager tasks_;
};

TEST_F(TaskCommandsTest, ListInspectCancelAndPruneTasks) {
    EXPECT_EQ(value("get_all_tasks"), core::Json::array());
    const auto running = tasks_.create_task(TaskType::GenerateEmbeddings, std::string("Indexando OneNote"), true);
    // One step of two, reported below as 50.0 percent.
    tasks_.update_progress(running, TaskProgress::make(1, 2));
    const auto done = tasks_.create_task(TaskType::DownloadFile, std::nullopt, false);
    // A completed task leaves the active list but stays in the full one, hence one and two entries
    // below.
    tasks_.update_status(done, TaskStatus::Completed);

    auto active = value("get_active_tasks");
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]["id"], running);
    EXPECT_EQ(active[0]["display_name"], "Indexando OneNote");
    EXPECT_EQ(active[0]["progress"]["percentage"], 50.0);
    EXPECT_EQ(value("get_all_tasks").size(), 2u);
    EXPECT_EQ(value("get_task", {{"taskId", done}})["status"], "completed");
    // An unknown id answers null rather than an error, both here and when cancelling.
    EXPECT_EQ(value("get_task", {{"taskId", "nope"}}), nullptr);

    EXPECT_EQ(value("cancel_task", {{"taskId", running}}), nullptr);
    EXPECT_TRUE(tasks_.is_cancelled(running));
    EXPECT_EQ(value("cancel_task", {{"taskId", "nope"}}), nullptr);

    // With an age limit of zero a task that has just finished is already old enough to go.
    EXPECT_EQ(value("cleanup_old_tasks", {{"maxAgeSeconds", 0}}), nullptr);
    EXPECT_EQ(value("get_all_tasks").size(), 1u);
    EXPECT_NE(error("cleanup_old_tasks", {{"maxAgeSeconds", "soon"}}).find("maxAgeSeconds"), std::string::npos);
    EXPECT_NE(error("get_task", core::Json::object()).find("taskId"), std::string::npos);
}

TEST_F(TaskCommandsTest, WithoutTheRegistryTheCommandsSaySo) {
    context.tasks = nullptr;
    EXPECT_EQ(error("get_all_tasks"),
              "state not managed for field `tasks` on command `get_all_tasks`. You must call `.manage()` before using "
              "this command");
}

}  // namespace
