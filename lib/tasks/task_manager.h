// TaskManager: the in-memory registry of background tasks. A worker creates a task, reports progress and finishes
// it; every change is sent to the front end as "task-status-update" (and, for the changes the user is told about,
// "task-notification") with the task's JSON form. Cancellation is cooperative: `cancel_task` only raises the
// task's flag, and the worker that polls `is_cancelled` finishes the task itself.
//
// Records live until `cleanup_old_tasks` removes them; nothing is written to disk. A finished task (completed,
// failed, cancelled) keeps its outcome: later progress reports are ignored, so a late report cannot make it look
// active again.
//
// Thread-safety: every member may be called from any thread. The events of one change are sent while the registry
// is locked, so they reach the sink in the order of the changes; the sink must not call back into the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/clock.h"
#include "core/event_sink.h"
#include "tasks/task.h"

namespace lumora::tasks {

// The outcome of `create_exclusive_task`: a new task, or the one of that display name already pending or running.
struct ExclusiveTask {
    bool created = false;
    std::string id;
};

class TaskManager {
public:
    // Without `events` nothing is sent and every operation still works. `clock` must outlive the manager.
    explicit TaskManager(std::shared_ptr<core::EventSink> events = nullptr,
                         const core::Clock& clock = core::system_clock());

    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // A new pending task (a random UUID as id); a cancellable one gets a cancellation flag.
    std::string create_task(TaskType type, std::optional<std::string> display_name, bool cancellable);
    // Creates the task unless one with exactly this display name is pending or running; the check and the creation
    // happen under one lock, so two callers at the same moment cannot both create one.
    ExclusiveTask create_exclusive_task(TaskType type, const std::string& display_name, bool cancellable);

    // Unknown ids are ignored by every operation below (no change, no event).
    void update_status(std::string_view id, TaskStatus status);
    // Stores the progress and marks the task running; ignored for a finished task.
    void update_progress(std::string_view id, TaskProgress progress);
    void fail_task(std::string_view id, std::string error);

    bool is_cancelled(std::string_view id) const;
    // The token that `cancel_task` cancels, for work that waits on the network or a child process; a token that
    // is never cancelled for a task that is not cancellable, finished or unknown.
    core::CancellationToken cancellation_token(std::string_view id) const;
    // Raises the task's flag when it has one; the record itself is not touched.
    void cancel_task(std::string_view id);

    std::optional<Task> get_task(std::string_view id) const;
    std::vector<Task> get_all_tasks() const;
    std::vector<Task> get_active_tasks() const;
    // Removes finished tasks whose completion lies at least `max_age_seconds` back; active tasks always stay.
    void cleanup_old_tasks(std::int64_t max_age_seconds);

private:
    using Flag = core::CancellationToken;

    std::int64_t now_seconds() const;
    // Caller holds `tasks_mutex_` exclusively.
    std::string insert_locked(TaskType type, std::optional<std::string> display_name, bool cancellable);
    void emit(std::string_view event, const Task& task) const;

    std::shared_ptr<core::EventSink> events_;
    const core::Clock& clock_;
    // Lock order: `tasks_mutex_` before `flags_mutex_`.
    mutable std::shared_mutex tasks_mutex_;
    std::map<std::string, Task, std::less<>> tasks_;  // guarded by tasks_mutex_
    mutable std::mutex flags_mutex_;
    std::map<std::string, Flag, std::less<>> cancel_flags_;  // guarded by flags_mutex_
};

}  // namespace lumora::tasks
