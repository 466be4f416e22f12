// The scheduled prompts: rows of `scheduled_tasks`, each a prompt sent to the model unattended whenever its cron
// expression (read in its time zone) comes due. The store creates, lists, updates, deletes and enables or disables
// them; the outcome columns (`last_run`, `last_status`, `consecutive_errors`, `thread_id`) belong to the runner,
// except that enabling clears the error count and starts the schedule afresh.
//
// Each statement takes its own pooled connection and no transaction spans an operation: a change made by someone
// else between an operation's read and its write is not detected (the last write wins).
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/clock.h"
#include "core/error.h"
#include "core/json/json_fwd.h"

namespace lumora::store {
class DbPool;
}

namespace lumora::scheduler {

enum class ScheduledTaskError {
    CreateFailed,        // "Failed to create scheduled task"
    ListFailed,          // "Failed to list scheduled tasks"
    FetchForUpdate,      // "Failed to fetch task for update"
    NotFound,            // "Task not found: {}"
    FetchNextRun,        // "Failed to fetch next_run"
    UpdateFailed,        // "Failed to update scheduled task"
    FetchUpdated,        // "Failed to fetch updated task"
    DeleteFailed,        // "Failed to delete scheduled task"
    FetchFailed,         // "Failed to fetch task"
    EnableFailed,        // "Failed to enable task"
    DisableFailed,       // "Failed to disable task"
    FetchDue,            // "Failed to fetch due tasks"
    FetchForFailure,     // "Failed to fetch task for failure recording"
    RecordFailure,       // "Failed to record task failure"
    FetchForSuccess,     // "Failed to fetch task for success recording"
    RecordSuccess,       // "Failed to record task success"
    FetchForSkip,        // "Failed to fetch task for skip rescheduling"
    RecordSkip,          // "Failed to record task skip"
};

// Failures in a row after which a task is switched off.
inline constexpr std::int32_t kAutoDisableAfterFailures = 5;

struct ScheduledTask {
    std::string id;
    std::optional<std::string> name;
    bool enabled = true;
    std::string schedule_expr;
    std::string schedule_tz;
    std::string prompt;
    std::optional<std::int64_t> thread_id;
    // Compact JSON text of the generation settings; absent when the column is NULL or not JSON.
    std::optional<std::string> generation_config;
    std::string next_run;
    std::optional<std::string> last_run;
    std::optional<std::string> last_status;
    std::int32_t consecutive_errors = 0;
    std::string created_at;
};

// The thirteen keys in column order; absent values are null, `generation_config` the JSON value itself.
core::Json scheduled_task_json(const ScheduledTask& task);

class ScheduledTaskStore {
public:
    // `clock` (read for `created_at` and next runs) must outlive the store.
    explicit ScheduledTaskStore(std::shared_ptr<store::DbPool> pool, const core::Clock& clock = core::system_clock());

    // A new enabled task. `generation_config` may be null. Fails with the next-run error (nothing written) when the
    // zone or the expression is rejected.
    core::Result<ScheduledTask> create_scheduled_task(std::optional<std::string> name, const std::string& schedule_expr,
                                                      const std::string& schedule_tz, const std::string& prompt,
                                                      std::optional<std::int64_t> thread_id,
                                                      const core::Json* generation_config);
    // Every task, paused ones too, earliest next run first.
    core::Result<std::vector<ScheduledTask>> list_scheduled_tasks();
    // Sets name (absent clears it), expression and prompt; the next run is recomputed in the stored zone only when
    // the expression changed. Returns the row as stored.
    core::Result<ScheduledTask> update_scheduled_task(const std::string& id, std::optional<std::string> name,
                                                      const std::string& schedule_expr, const std::string& prompt);
    core::Result<void> delete_scheduled_task(const std::string& id);
    // Enabling recomputes the next run from now and clears the error count; disabling an unknown id succeeds.
    core::Result<void> set_scheduled_task_enabled(const std::string& id, bool enabled);

    // The runner's side. Enabled tasks whose `next_run` text is at or before `now_text` (a stored time text),
    // earliest first.
    core::Result<std::vector<ScheduledTask>> get_due_tasks(const std::string& now_text);
    // A failed run: last run now, "error: {message}", one more failure in a row, a fresh next run; the fifth failure
    // in a row also switches the task off. Nothing is written when the stored schedule no longer gives a next run.
    core::Result<void> record_task_failure(const std::string& id, const std::string& message);
    // A completed run: last run now, "success", the failure count back to 0, a fresh next run.
    core::Result<void> record_task_success(const std::string& id);
    // A run that did not happen: "skipped: {reason}" and a fresh next run; the last run and the count stay.
    core::Result<void> record_task_skip(const std::string& id, const std::string& reason);
    // Links the task to the chat thread that receives its runs.
    core::Result<void> set_thread_id(const std::string& id, std::int64_t thread_id);

private:
    std::shared_ptr<store::DbPool> pool_;
    const core::Clock& clock_;
};

}  // namespace lumora::scheduler
