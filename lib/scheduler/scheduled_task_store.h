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
};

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

private:
    std::shared_ptr<store::DbPool> pool_;
    const core::Clock& clock_;
};

}  // namespace lumora::scheduler
