/*
 * Carries one scheduled task from its due row to a recorded outcome. run_scheduled_task finds or
 * creates the task's chat thread, loads its history, waits for a model client, sends the prompt,
 * and then stores the transcript, records the outcome and emits an event. The helpers that can end
 * a run early share its RunReport or return one of their own. Its `recorded` flag matters most to
 * the caller, which holds a task back when it is false. Runs cut by shutdown take a separate way
 * out that leaves the task's row alone.
 */
#include "scheduler/runner/scheduled_run.h"

#include <algorithm>

#include <fmt/format.h>

#include "chat/run/send_message.h"
#include "core/json/json_value.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "llm/llm_client.h"
#include "log/logger.h"
#include "scheduler/runner/run_records.h"
#include "store/chat_store.h"
#include "store/db_pool.h"

namespace lumora::scheduler {

namespace {

constexpr std::string_view kRunModule = "cron_runner";
// Handed to the store as the reason of a skip; the skip event carries the code `llm_not_ready`
// instead.
constexpr std::string_view kSkipReason = "modelos no listos";
constexpr std::size_t kPromptLogBytes = 100;
constexpr std::size_t kPreviewBytes = 200;

// For log lines, where a nameless task still has to be identifiable. Events use name_json instead,
// which keeps a missing name as null beside the separate `task_id`.
std::string display_name(const ScheduledTask& task) { return task.name ? *task.name : task.id; }

core::Json name_json(const ScheduledTask& task) { return task.name ? core::Json(*task.name) : core::Json(nullptr); }

// Whole seconds, the unit of the chat tables' time columns. The clock is dereferenced without a
// test, so it must be set before any run starts.
std::int64_t unix_now(const ScheduledRunServices& services) {
    return std::chrono::duration_cast<std::chrono::seconds>(services.clock->system_now().time_since_epoch()).count();
}

// Events are best effort: a sink that fails swallows its own errors.
void emit(const ScheduledRunServices& services, std::string_view event, const core::Json& payload) {
    // Without a sink the event is dropped and the run goes on.
    if (services.events) services.events->emit(event, core::json::byte_ordered(payload));
}

// The task was loaded before this run, so its count does not include the failure at hand. With a
// limit of 5 and a loaded count of 4, 4 >= 4 holds: this failure is the fifth. The result only
// fills the event's `auto_disabled` field; nothing is disabled here.
bool fifth_failure_or_later(const ScheduledTask& task) {
    return task.consecutive_errors >= kAutoDisableAfterFailures - 1;
}

// The thread that receives the task's runs; nullopt after the failure has been recorded and announced.
std::optional<std::int64_t> create_task_thread(const ScheduledRunServices& services, const ScheduledTask& task,
                                               RunReport& report) {
    const std::string title = task.name ? *task.name : std::string("Tarea programada");
    const std::int64_t now = unix_now(services);
    // TRY returns from the enclosing function, so the lambda catches a failed acquire or insert in
    // `inserted` and leaves the handling to the code below.
    auto inserted = [&]() -> core::Result<std::int64_t> {
        auto connection = TRY(services.pool->acquire());
        auto done = TRY(connection->execute(
            "INSERT INTO chat_threads (title, created_at, updated_at, source, scheduled_task_id) "
            "VALUES (?, ?, ?, 'scheduler', ?)",
            {title, now, now, task.id}));
        return done.last_insert_rowid;
    }();
    if (!inserted) {
        log::error(kRunModule, fmt::format("Failed to create thread for task '{}': {}", display_name(task),
                                        inserted.error().message()));
        const std::string message = fmt::format("Failed to create chat thread: {}", inserted.error().message());
        // The report is filled in here because run_scheduled_task returns it as it stands when
        // there is no thread.
        report.outcome = RunOutcome::Failed;
        report.recorded = bool(services.store->record_task_failure(task.id, message));
        core::Json payload = core::Json::object();
        payload["auto_disabled"] = fifth_failure_or_later(task);
        payload["error"] = message;
        payload["name"] = name_json(task);
        payload["task_id"] = task.id;
        emit(services, "cron://task-failed", payload);
        return std::nullopt;
    }
    (void)services.store->set_thread_id(task.id, *inserted);
    log::info(kRunModule, fmt::format("Auto-created thread {} for task '{}'", *inserted, display_name(task)));
    // The run continues in the new thread even if storing its id on the task failed, as that
    // result is ignored.
    return *inserted;
}

// A stored thread id is not trusted alone: SQLite can give a deleted row's id to a new one, so the
// row must also have the scheduler as source and this task as owner. A missing id, a failed check
// or a foreign row all lead to a new thread, so the run does not write into somebody else's
// conversation.
std::optional<std::int64_t> find_thread(const ScheduledRunServices& services, const ScheduledTask& task,
                                        RunReport& report) {
    if (task.thread_id) {
        auto owned = [&]() -> core::Result<bool> {
            auto connection = TRY(services.pool->acquire());
            auto row = TRY(connection->fetch_optional(
                "SELECT id FROM chat_threads WHERE id = ? AND source = 'scheduler' AND scheduled_task_id = ?",
                {*task.thread_id, task.id}));
            return row.has_value();
        }();
        if (!owned) {
            log::warn(kRunModule, fmt::format("Failed to verify thread {} for task '{}': {}. Creating new one.",
                                           *task.thread_id, display_name(task), owned.error().message()));
        } else if (*owned) {
            return task.thread_id;
        } else {
            log::warn(kRunModule, fmt::format("Thread {} for task '{}' no longer belongs to this task (deleted or id "
                                           "recycled), creating new one",
                                           *task.thread_id, display_name(task)));
        }
    }
    return create_task_thread(services, task, report);
}

// Takes the run's stream events and drops them: nothing of an unattended run reaches the window. Ends when the
// run's sender is gone. The run keeps the returned receiver too: without a thread to drain on, the events stay
// queued until the run ends, and the run's sends never fail for want of a listener.
std::shared_ptr<chat::ChatStreamReceiver> start_drain(const ScheduledRunServices& services,
                                                      chat::ChatStreamReceiver receiver) {
    // Shared because there are two holders, the drain job and the run, and either may finish
    // first.
    auto shared = std::make_shared<chat::ChatStreamReceiver>(std::move(receiver));
    if (services.model.executor) {
        (void)services.model.executor->spawn([shared] {
            while (shared->recv()) {
            }
        });
    }
    return shared;
}

// A run the program's end cut before any answer: nothing is stored or recorded, the task stays due.
RunReport cut_before_answer(const ScheduledTask& task) {
    log::info(kRunModule, fmt::format("Task '{}' stopped before its answer (closing); it stays due", display_name(task)));
    // `recorded` is true although nothing was written: there was nothing to write. False would
    // make the runner put the task under back-off.
    return RunReport{.outcome = RunOutcome::Cut, .recorded = true};
}

// A run the program's end cut mid-answer: what it had is stored as a stopped answer; the task's row is left as it
// was (not run), so the next start runs it again.
RunReport cut_run(const ScheduledRunServices& services, const ScheduledTask& task, std::int64_t thread,
                  const chat::ChatResponse& response) {
    const std::string name = display_name(task);
    // A response with no text, tool calls, reasoning or media stores nothing, so the thread does
    // not gain a prompt with an empty answer.
    const bool any = !response.message.empty() || !response.tool_history.empty() || response.reasoning_content ||
                     !response.generated_images.empty() || !response.generated_videos.empty();
    if (any) {
        const RunTranscript transcript = build_run_transcript(response, task.id);
        const std::int64_t created_at = unix_now(services);
        if (auto stored = persist_conversation(*services.pool, thread, task.prompt, transcript, created_at,
                                               unix_now(services));
            !stored) {
            // A transcript that could not be stored is only logged; the report below stays the
            // same, as the task will be run again anyway.
            log::error(kRunModule, fmt::format("Failed to persist the stopped run of task '{}': {}", name,
                                               stored.error().message()));
        }
    }
    log::info(kRunModule, fmt::format("Task '{}' stopped before its end (closing); not recorded as run, it stays due",
                                      name));
    return RunReport{.outcome = RunOutcome::Cut, .recorded = true};
}

}  // namespace

// Builds the configuration by passing it through the chat helpers, each of which takes it over and
// returns it. The stop token goes in here, which is how a shutdown reaches a model call under way.
// `approvals` is cleared last, after all helpers, so that nothing they set can remain.
chat::ChatConfig scheduled_chat_config(const ScheduledRunServices& services, const ScheduledTask& task,
                                       chat::ChatStreamSender sender, const core::CancellationToken& stop) {
    chat::ChatConfig config;
    config.scheduled = true;
    config = chat::chat_config_with_stream_tx(std::move(config), std::move(sender));
    config = chat::chat_config_with_cancel_token(std::move(config), stop);
    std::optional<core::Json> generation;
    if (task.generation_config) {
        // Text that does not parse as JSON leaves `generation` empty, exactly as if the task had
        // no generation settings; the run is not failed for it.
        if (auto parsed = core::json::parse_value(*task.generation_config)) generation = std::move(*parsed);
    }
    config = chat::apply_generation_config(std::move(config), generation, std::nullopt);
    // Read anew for each run, so changed settings apply from the next task on; without a callback,
    // default values are used.
    const ScheduledRunSettings settings = services.settings ? services.settings() : ScheduledRunSettings{};
    // An unknown data folder travels on as an error value and does not stop the run here.
    const core::Result<std::filesystem::path> data_dir =
        services.app_data_dir ? core::Result<std::filesystem::path>(*services.app_data_dir)
                              : core::Result<std::filesystem::path>(core::fail("application data folder unknown"));
    config = chat::chat_config_with_trace_dir(std::move(config), settings.developer_mode, data_dir);
    config = chat::chat_config_with_tool_permissions(std::move(config), settings.tool_permissions);
    // Nobody can approve here: the run refuses its confirm tools (and the scheduler writes) itself, telling the
    // model why, rather than as settings the user could change.
    config.approvals = nullptr;
    return config;
}

// With a response, its finish reason decides and the token is ignored: a stop that arrives just
// after a full answer leaves a completed run. Without one, an error under a cancelled token counts
// as a cut, so closing the program does not add to the task's failures. An error with the token
// still live is a real failure.
bool run_cut_by_stop(const core::Result<chat::ChatResponse>& response, const core::CancellationToken& stop) {
    if (response) return response->finish_reason == "cancelled";
    return stop.is_cancelled();
}

RunReport run_scheduled_task(const ScheduledRunServices& services, const ScheduledTask& task,
                             const core::CancellationToken& stop) {
    RunReport report;
    const std::string name = display_name(task);
    log::info(kRunModule, fmt::format("Executing task '{}': {}", name, core::cut_at_bytes(task.prompt, kPromptLogBytes)));
    {
        core::Json payload = core::Json::object();
        payload["name"] = name_json(task);
        payload["task_id"] = task.id;
        emit(services, "cron://task-started", payload);
    }

    const auto thread = find_thread(services, task, report);
    if (!thread) return report;

    auto rows = store::load_thread_messages(*services.pool, *thread);
    // Losing the history does not end the run: the prompt is then sent without earlier messages.
    if (!rows) {
        log::warn(kRunModule, fmt::format("Failed to load thread {} history: {}", *thread, rows.error().message()));
    }
    auto messages = chat::history_to_chat_messages(rows ? std::move(*rows) : std::vector<store::ChatMessageRow>{});
    // The prompt is not stored until the run is over, so the loaded history lacks this turn and it
    // has to be appended by hand.
    chat::push_chat_message(messages, chat::chat_message_user(task.prompt));

    auto channel = chat::chat_stream_channel();
    const auto drained = start_drain(services, std::move(channel.receiver));
    // The sender moves into the configuration, so every early return below destroys it along with
    // `config`, and the drain job can end.
    chat::ChatConfig config = scheduled_chat_config(services, task, std::move(channel.sender), stop);

    auto client = wait_for_llm_ready(services.model, services.model_ready_wait, stop);
    // Tested before the skip, because a cancelled wait also yields no client: a shutdown must not
    // be recorded as a skipped run.
    if (!client && stop.is_cancelled()) return cut_before_answer(task);
    if (!client) {
        log::warn(kRunModule, fmt::format("Task '{}' skipped: LLM client not ready (placeholder still active)", name));
        report.outcome = RunOutcome::Skipped;
        if (auto skipped = services.store->record_task_skip(task.id, std::string(kSkipReason)); !skipped) {
            report.recorded = false;
            log::error(kRunModule,
                       fmt::format("Failed to record skip for task '{}': {}", task.id, skipped.error().message()));
        }
        core::Json payload = core::Json::object();
        payload["name"] = name_json(task);
        payload["reason"] = "llm_not_ready";
        payload["task_id"] = task.id;
        emit(services, "cron://task-skipped", payload);
        return report;
    }

    // Asked for again after the wait, so a model chosen in the meantime is the one used.
    const std::string model_id = services.settings ? services.settings().model_id : std::string();
    // A copy, so that this run's conversation key does not end up in the services shared with
    // later runs.
    chat::ChatRunEnvironment env = services.run;
    env.conversation_key = *thread;
    auto response = chat::send_message(std::move(config), std::move(messages), model_id, std::move(client),
                                       services.tool_hub, env);
    // Must come before the success branch: a cut response is also a value, and would otherwise be
    // recorded as a completed run.
    if (run_cut_by_stop(response, stop)) {
        return response ? cut_run(services, task, *thread, *response) : cut_before_answer(task);
    }
    if (response) {
        // Taken after the answer has arrived, so the stored prompt carries the time the run ended,
        // not the time it began.
        const std::int64_t created_at = unix_now(services);
        const RunTranscript transcript = build_run_transcript(*response, task.id);
        if (auto stored = persist_conversation(*services.pool, *thread, task.prompt, transcript, created_at,
                                               unix_now(services));
            !stored) {
            // A lost transcript does not change the outcome: the model did answer, so the task
            // still counts as completed and success is recorded.
            log::error(kRunModule, fmt::format("Failed to persist conversation for task '{}': {}", name,
                                            stored.error().message()));
        }
        report.outcome = RunOutcome::Completed;
        if (auto recorded = services.store->record_task_success(task.id); !recorded) {
            // The outcome stays Completed; only the flag tells the runner that the row still has
            // its old next run.
            report.recorded = false;
            log::error(kRunModule,
                       fmt::format("Failed to record success for task '{}': {}", task.id, recorded.error().message()));
        }
        log::info(kRunModule, fmt::format("Task '{}' completed successfully", name));
        core::Json payload = core::Json::object();
        payload["name"] = name_json(task);
        payload["response_preview"] = std::string(core::cut_at_bytes(response->message, kPreviewBytes));
        payload["task_id"] = task.id;
        payload["thread_id"] = *thread;
        emit(services, "cron://task-completed", payload);
        return report;
    }

    const std::string error = response.error().message();
    log::error(kRunModule, fmt::format("Task '{}' failed: {}", name, error));
    report.outcome = RunOutcome::Failed;
    const bool auto_disabled = fifth_failure_or_later(task);
    if (auto recorded = services.store->record_task_failure(task.id, error); !recorded) {
        report.recorded = false;
        log::error(kRunModule,
                   fmt::format("Failed to record failure for task '{}': {}", task.id, recorded.error().message()));
    }
    core::Json payload = core::Json::object();
    payload["auto_disabled"] = auto_disabled;
    payload["error"] = error;
    payload["name"] = name_json(task);
    payload["task_id"] = task.id;
    // Unlike the failure event of create_task_thread, this one can name the thread. The failed
    // prompt itself is not stored there; the error goes to the store and the event.
    payload["thread_id"] = *thread;
    emit(services, "cron://task-failed", payload);
    return report;
}

}  // namespace lumora::scheduler
