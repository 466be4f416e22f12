/*
 * Drives a task manager through its public calls and checks two things after each step: the events
 * that reached a recording sink, and the task state read back by id. Time comes from a fake clock
 * that moves only when a test advances it, so timestamps and ages can be compared exactly. A task
 * starts pending, its first progress report makes it running, and a finishing status or a failure
 * ends it. Order matters within a test, because the sink keeps every event since the fixture was
 * built and checks often compare the event count before and after a call.
 */
#include "tasks/task_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/json/json_value.h"
#include "support/fake_clock.h"
#include "support/recording_event_sink.h"

namespace {

using namespace lumora::tasks;
using testing_support::FakeClock;
using testing_support::RecordingEventSink;

struct TaskManagerTest : ::testing::Test {
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    FakeClock clock;
    // Declared last because it is built from the two members above: members are initialised in
    // declaration order and destroyed in reverse.
    TaskManager manager{sink, clock};

    // "<event>:<status>" for every event so far.
    std::vector<std::string> trail() const {
        std::vector<std::string> out;
        for (const auto& event : sink->events()) {
            // Every recorded event must carry a text status, updates and notifications alike.
            out.push_back(event.name + ":" + event.payload["status"].get<std::string>());
        }
        return out;
    }
};

TEST(TaskProgressTest, PercentageInSinglePrecisionAndZeroWithoutTotal) {
    // A total of 0 gives 0 percent instead of a division by zero.
    EXPECT_EQ(TaskProgress::make(5, 0).percentage, 0.0f);
    EXPECT_EQ(TaskProgress::make(1, 4).percentage, 25.0f);
    auto progress = TaskProgress::make(1, 3).with_message("uno de tres");
    EXPECT_EQ(progress.message, "uno de tres");
    // Compared exactly, so the expected value repeats the float steps in the same order: divide
    // first, then multiply by 100. Working in double or multiplying first could round differently.
    EXPECT_EQ(progress.percentage, 1.0f / 3.0f * 100.0f);
}

TEST_F(TaskManagerTest, LifecycleSendsStatusUpdatesAndNotifications) {
    const auto id = manager.create_task(TaskType::DownloadFile, std::string("Modelo"), true);
    EXPECT_EQ(id.size(), 36u);
    auto created = manager.get_task(id);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->started_at, 1704067200);
    EXPECT_EQ(created->status, TaskStatus::Pending);

    manager.update_progress(id, TaskProgress::make(1, 4));  // pending -> running: notified
    manager.update_progress(id, TaskProgress::make(2, 4));  // running -> running: not notified
    clock.advance(std::chrono::seconds(30));
    manager.update_status(id, TaskStatus::Completed);

    // Creation sends an update but no notification. A notification follows its update and appears
    // only when progress changes the status or the task completes, so the second progress report
    // adds one entry, not two.
    EXPECT_EQ(trail(), (std::vector<std::string>{"task-status-update:pending", "task-status-update:running",
                                                 "task-notification:running", "task-status-update:running",
                                                 "task-status-update:completed", "task-notification:completed"}));
    auto done = manager.get_task(id);
    EXPECT_EQ(done->completed_at, 1704067230);
    // Completion leaves the last reported progress alone: it stays at 2 of 4 and is not raised to
    // the total.
    EXPECT_EQ(done->progress->current, 2u);
    EXPECT_TRUE(manager.get_active_tasks().empty());
    EXPECT_EQ(sink->events().back().payload["display_name"], "Modelo");
}

TEST_F(TaskManagerTest, FailureThroughFailTaskNotifiesButFailedStatusDoesNot) {
    const auto a = manager.create_task(TaskType::GenerateEmbeddings, std::nullopt, false);
    manager.fail_task(a, "sin red");
    const auto b = manager.create_task(TaskType::GenerateEmbeddings, std::nullopt, false);
    manager.update_status(b, TaskStatus::Failed);
    // Both tasks end as failed, but only the fail_task call adds a notification after its update.
    EXPECT_EQ(trail(), (std::vector<std::string>{"task-status-update:pending", "task-status-update:failed",
                                                 "task-notification:failed", "task-status-update:pending",
                                                 "task-status-update:failed"}));
    EXPECT_EQ(manager.get_task(a)->error, "sin red");
    EXPECT_TRUE(manager.get_task(a)->completed_at);
    // Without a display name the key is left out of the payload, while progress reads as null
    // until some is reported.
    EXPECT_FALSE(sink->events().front().payload.contains("display_name"));
    EXPECT_TRUE(sink->events().front().payload["progress"].is_null());
}

TEST_F(TaskManagerTest, LateProgressDoesNotReviveAFinishedTask) {
    for (auto finish : {TaskStatus::Completed, TaskStatus::Failed, TaskStatus::Cancelled}) {
        const auto id = manager.create_task(TaskType::DownloadFile, std::nullopt, false);
        manager.update_status(id, finish);
        // Counted after the finishing status, so one extra event from the late report would show.
        const auto before = sink->events().size();
        manager.update_progress(id, TaskProgress::make(9, 10));
        EXPECT_EQ(manager.get_task(id)->status, finish);
        // The late 9 of 10 is dropped altogether, not stored beside the finished status.
        EXPECT_FALSE(manager.get_task(id)->progress);
        EXPECT_EQ(sink->events().size(), before);
    }
}

TEST_F(TaskManagerTest, ExclusiveRuleByExactDisplayNameWhileActive) {
    auto first = manager.create_exclusive_task(TaskType::GenerateEmbeddings, "Indexando OneNote", true);
    ASSERT_TRUE(first.created);
    const auto events = sink->events().size();
    // The type differs on purpose: the name alone decides, so the caller gets the id of the
    // running holder of that name and no event is sent.
    auto again = manager.create_exclusive_task(TaskType::DownloadFile, "Indexando OneNote", true);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(sink->events().size(), events);
    // Names are compared with case, so the lower-case spelling counts as another task.
    EXPECT_TRUE(manager.create_exclusive_task(TaskType::GenerateEmbeddings, "indexando onenote", true).created);

    manager.update_progress(first.id, TaskProgress::make(1, 2));
    // A running task still holds its name; only finishing it, here by cancellation, frees the name
    // for a new task with a new id.
    EXPECT_FALSE(manager.create_exclusive_task(TaskType::GenerateEmbeddings, "Indexando OneNote", true).created);
    manager.update_status(first.id, TaskStatus::Cancelled);
    auto after = manager.create_exclusive_task(TaskType::GenerateEmbeddings, "Indexando OneNote", true);
    EXPECT_TRUE(after.created);
    EXPECT_NE(after.id, first.id);
}

TEST_F(TaskManagerTest, ConcurrentExclusiveCreationsMakeOneTask) {
    constexpr int kThreads = 8;
    std::vector<ExclusiveTask> outcomes(kThreads);
    {
        // The jthread destructors join at the end of this block, so the outcomes are read only
        // after all eight threads have written them.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Each thread writes its own element of a vector sized beforehand, so the results
                // need no lock. The index is captured by value because the loop goes on changing
                // it.
                outcomes[i] = manager.create_exclusive_task(TaskType::GenerateEmbeddings, "Sincronizando correos", true);
            });
        }
    }
    int created = 0;
    for (const auto& outcome : outcomes) created += outcome.created ? 1 : 0;
    EXPECT_EQ(created, 1);
    EXPECT_EQ(manager.get_all_tasks().size(), 1u);
    // The seven refused callers must receive the id of the one task created.
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome.id, outcomes[0].id);
}

TEST_F(TaskManagerTest, CancellationRaisesTheFlagUntilTheWorkerFinishes) {
    const auto id = manager.create_task(TaskType::GenerateEmbeddings, std::nullopt, true);
    manager.update_progress(id, TaskProgress::make(1, 10));
    const auto events = sink->events().size();
    EXPECT_FALSE(manager.is_cancelled(id));
    // Work that waits on the network holds the task's token, which the cancellation wakes.
    const core::CancellationToken token = manager.cancellation_token(id);
    EXPECT_FALSE(token.is_cancelled());
    manager.cancel_task(id);
    EXPECT_TRUE(manager.is_cancelled(id));
    EXPECT_TRUE(token.is_cancelled());
    // Cancelling is only a request: the task stays running and no event goes out until the worker
    // itself reports the cancelled status.
    EXPECT_EQ(manager.get_task(id)->status, TaskStatus::Running);
    EXPECT_EQ(sink->events().size(), events);
    manager.update_status(id, TaskStatus::Cancelled);
    // Once the task has finished, the flag no longer reads as raised.
    EXPECT_FALSE(manager.is_cancelled(id));

    const auto plain = manager.create_task(TaskType::DownloadFile, std::nullopt, false);
    // A task created with false as its last argument ignores the request, and an unknown id is
    // accepted quietly.
    manager.cancel_task(plain);
    manager.cancel_task("no-such-task");
    EXPECT_FALSE(manager.is_cancelled(plain));
    EXPECT_FALSE(manager.is_cancelled("no-such-task"));
    EXPECT_FALSE(manager.cancellation_token(plain).is_cancelled());
}

TEST_F(TaskManagerTest, UnknownIdsChangeNothing) {
    manager.update_status("x", TaskStatus::Completed);
    manager.update_progress("x", TaskProgress::make(1, 1));
    manager.fail_task("x", "error");
    // A call with an unknown id neither sends an event nor creates a task under that id.
    EXPECT_TRUE(sink->events().empty());
    EXPECT_FALSE(manager.get_task("x"));
}

TEST_F(TaskManagerTest, CleanupRemovesOnlyFinishedTasksOfTheGivenAge) {
    const auto old_task = manager.create_task(TaskType::DownloadFile, std::nullopt, false);
    manager.update_status(old_task, TaskStatus::Completed);
    clock.advance(std::chrono::seconds(50));
    const auto young = manager.create_task(TaskType::DownloadFile, std::nullopt, false);
    manager.fail_task(young, "x");
    const auto active = manager.create_task(TaskType::DownloadFile, std::nullopt, false);
    clock.advance(std::chrono::seconds(10));  // old: 60 s, young: 10 s

    // The limit is inclusive: the old task is exactly 60 s old and goes, the young one at 10 s
    // stays.
    manager.cleanup_old_tasks(60);
    EXPECT_FALSE(manager.get_task(old_task));
    EXPECT_TRUE(manager.get_task(young));
    EXPECT_TRUE(manager.get_task(active));
    // An age of 0 removes finished tasks however recent they are, but an active one still stays.
    manager.cleanup_old_tasks(0);
    EXPECT_FALSE(manager.get_task(young));
    EXPECT_TRUE(manager.get_task(active));
}

TEST(TaskManagerWithoutSink, WorksWithoutEvents) {
    // Built with neither sink nor clock, so creation and progress must work with nowhere to send
    // events.
    TaskManager manager;
    const auto id = manager.create_task(TaskType::IndexFolder, std::nullopt, true);
    manager.update_progress(id, TaskProgress::make(1, 2));
    EXPECT_EQ(manager.get_active_tasks().size(), 1u);
}

}  // namespace
