// One unattended run of a due scheduled prompt: announce it ("cron://task-started"), find or make the task's own
// chat thread, load that thread's history, wait for a ready model, send the prompt through the same agent
// assembly as an interactive chat turn (`chat::send_message`) with the run's own configuration, store the turn in
// the thread, record the outcome in the task's row and announce it ("cron://task-completed", "-skipped",
// "-failed").
//
// Nobody can answer a confirmation during such a run: the tools the user's permissions would have confirmed are
// refused like blocked ones, and so are the scheduler tools that create, change or re-arm scheduled prompts, so
// text read during one run cannot plant another.
//
// Thread-safety: the services are shared read-only; runs may be started from any thread (the cron runner runs
// them one at a time).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/run/agent_assembly.h"
#include "chat/run/chat_response.h"
#include "config/tool_permissions_config.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/clock.h"
#include "core/event_sink.h"
#include "scheduler/runner/model_readiness.h"
#include "scheduler/scheduled_task_store.h"

namespace lumora::store {
class DbPool;
}

namespace lumora::scheduler {

// What a run reads of the configuration, copied under its lock.
struct ScheduledRunSettings {
    bool developer_mode = false;
    config::ToolPermissionsConfig tool_permissions;
    std::string model_id;  // the active model entry's, "" without one
};

struct ScheduledRunServices {
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<ScheduledTaskStore> store;
    core::EventSink* events = nullptr;  // null: the run's events are dropped
    const core::Clock* clock = &core::system_clock();
    ModelReadiness model;
    std::chrono::nanoseconds model_ready_wait = kModelReadyWait;
    std::function<ScheduledRunSettings()> settings;  // empty: defaults
    std::optional<std::filesystem::path> app_data_dir;  // where traces go in developer mode
    std::shared_ptr<const tools::InternalServers> tool_hub;
    chat::ChatRunEnvironment run;  // the interactive turns' environment (prompts folder, server instructions)
};

// Cut: `stop` was cancelled (the program is closing) before the run ended. What the run had is stored as a stopped
// answer, and nothing is recorded in the task's row: it is not counted as run, and stays due for the next start.
enum class RunOutcome { Completed, Skipped, Failed, Cut };

struct RunReport {
    RunOutcome outcome = RunOutcome::Failed;
    // False when the outcome could not be written to the task's row, so the task is still due.
    bool recorded = true;
};

RunReport run_scheduled_task(const ScheduledRunServices& services, const ScheduledTask& task,
                             const core::CancellationToken& stop);

// Whether `stop` cut the run that ended with `response`. An answer is cut only when the run itself stopped on the
// token (finish reason "cancelled"): one whose last step finished is done, even when the token was set after.
// A failure while the token is set is taken for cut: the stop aborts the model's request, so the failure may be
// the stop's own, and a cut is never counted against the task.
bool run_cut_by_stop(const core::Result<chat::ChatResponse>& response, const core::CancellationToken& stop);

// The per-run chat configuration (exposed for tests): the interactive defaults, scheduled, the task's generation
// settings, the user's tracing and tool permissions, and nothing left to confirm.
chat::ChatConfig scheduled_chat_config(const ScheduledRunServices& services, const ScheduledTask& task,
                                       chat::ChatStreamSender sender, const core::CancellationToken& stop);

}  // namespace lumora::scheduler
