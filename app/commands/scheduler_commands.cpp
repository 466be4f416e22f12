// The scheduled-prompt commands of the scheduler view: list, create, change, delete and switch on or off the
// prompts that run unattended. The rules, statements and messages are the store's (lib/scheduler); a failure
// answers the store's own message without its database cause.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "core/json/json_value.h"
#include "scheduler/next_run.h"
#include "scheduler/scheduled_task_store.h"

namespace lumora::commands {

namespace {

// The name and the thread are optional and reach the store as absent values when not given, so the
// store decides what their absence means.
struct CreateArgs {
    std::optional<std::string> name;
    std::string cron_expr;
    std::string message;
    std::optional<std::int64_t> thread_id;
};
// Maps the camel-case JSON keys to the members: "cronExpr" fills cron_expr and "threadId" fills
// thread_id. The static record is built on the first call and reused afterwards.
const core::json::Record<CreateArgs>& json_record(core::json::Tag<CreateArgs>) {
    using core::json::field;
    static const core::json::Record<CreateArgs> record(
        "CreateArgs", field("name", &CreateArgs::name), field("cronExpr", &CreateArgs::cron_expr),
        field("message", &CreateArgs::message), field("threadId", &CreateArgs::thread_id));
    return record;
}

// Unlike CreateArgs, this has no thread: an update request cannot name a different one.
struct UpdateArgs {
    std::string id;
    std::optional<std::string> name;
    std::string cron_expr;
    std::string message;
};
// The optional name is bound like the required strings; its std::optional type is what lets it be
// absent.
const core::json::Record<UpdateArgs>& json_record(core::json::Tag<UpdateArgs>) {
    using core::json::field;
    static const core::json::Record<UpdateArgs> record(
        "UpdateArgs", field("id", &UpdateArgs::id), field("name", &UpdateArgs::name),
        field("cronExpr", &UpdateArgs::cron_expr), field("message", &UpdateArgs::message));
    return record;
}

// Shared shape for a request that needs nothing but the task's identifier.
struct IdArgs {
    std::string id;
};
const core::json::Record<IdArgs>& json_record(core::json::Tag<IdArgs>) {
    static const core::json::Record<IdArgs> record("IdArgs", core::json::field("id", &IdArgs::id));
    return record;
}

// Carries the wanted state itself rather than a request to flip it, so sending the same request
// twice asks for the same state.
struct SetEnabledArgs {
    std::string id;
    bool enabled = false;
};
const core::json::Record<SetEnabledArgs>& json_record(core::json::Tag<SetEnabledArgs>) {
    using core::json::field;
    static const core::json::Record<SetEnabledArgs> record("SetEnabledArgs", field("id", &SetEnabledArgs::id),
                                                           field("enabled", &SetEnabledArgs::enabled));
    return record;
}

// Returns std::unexpected rather than a CommandResult, so a handler can return it directly and the
// conversion happens there. Taking message() alone is what keeps the underlying cause out of the
// answer.
std::unexpected<std::string> store_error(const core::Error& error) { return std::unexpected(error.message()); }

CommandResult scheduler_cron_list(CommandContext& context, const core::Json&) {
    if (context.scheduled_tasks == nullptr) {
        // The command name is written out here and again at registration; both must stay the same
        // for the error to name the right command.
        return std::unexpected(state_not_managed("scheduled_tasks", "scheduler_cron_list"));
    }
    auto tasks = context.scheduled_tasks->list_scheduled_tasks();
    if (!tasks) return store_error(tasks.error());
    // Starting from an explicit array makes an empty store answer [] rather than null. The tasks
    // keep the order in which the store listed them.
    core::Json out = core::Json::array();
    for (const auto& task : *tasks) out.push_back(scheduler::scheduled_task_json(task));
    return out;
}

// Answers the created task as the store returned it, in the same JSON form as the list's entries,
// so the caller can show it without listing again.
CommandResult scheduler_cron_create(CommandContext& context, const CreateArgs& args) {
    if (context.scheduled_tasks == nullptr) {
        return std::unexpected(state_not_managed("scheduled_tasks", "scheduler_cron_create"));
    }
    // Prompts made on this screen run in the user's own zone, the one the screen shows times in.
    const std::string zone = context.schedule_zone ? *context.schedule_zone : scheduler::system_schedule_zone();
    // The zone was resolved just above on this call: the context's override when it has one,
    // otherwise the system's. A change to either therefore affects tasks created later, not the
    // value already passed for earlier ones.
    auto task = context.scheduled_tasks->create_scheduled_task(args.name, args.cron_expr, zone, args.message,
                                                               args.thread_id, nullptr);
    if (!task) return store_error(task.error());
    return scheduler::scheduled_task_json(*task);
}

// The name, schedule and message are passed together, so a caller changing one of them must send
// the current schedule and message too. No zone is passed, so this command does not recompute it
// as creation does.
CommandResult scheduler_cron_update(CommandContext& context, const UpdateArgs& args) {
    if (context.scheduled_tasks == nullptr) {
        return std::unexpected(state_not_managed("scheduled_tasks", "scheduler_cron_update"));
    }
    auto task = context.scheduled_tasks->update_scheduled_task(args.id, args.name, args.cron_expr, args.message);
    if (!task) return store_error(task.error());
    return scheduler::scheduled_task_json(*task);
}

// Success answers null, since there is no task left to describe. Whether an unknown identifier
// counts as a failure is the store's decision, and its message is passed on unchanged.
CommandResult scheduler_cron_delete(CommandContext& context, const IdArgs& args) {
    if (context.scheduled_tasks == nullptr) {
        return std::unexpected(state_not_managed("scheduled_tasks", "scheduler_cron_delete"));
    }
    auto deleted = context.scheduled_tasks->delete_scheduled_task(args.id);
    if (!deleted) return store_error(deleted.error());
    return core::Json(nullptr);
}

// Answers null rather than the changed task, so a caller that needs the task's new details has to
// list again.
CommandResult scheduler_cron_set_enabled(CommandContext& context, const SetEnabledArgs& args) {
    if (context.scheduled_tasks == nullptr) {
        return std::unexpected(state_not_managed("scheduled_tasks", "scheduler_cron_set_enabled"));
    }
    auto done = context.scheduled_tasks->set_scheduled_task_enabled(args.id, args.enabled);
    if (!done) return store_error(done.error());
    return core::Json(nullptr);
}

}  // namespace

// The type given to add_with_args must be the one the handler takes, because it selects the
// json_record overload used for the request. The listing has no argument type and is added
// plainly.
void register_scheduler_cron_commands(CommandTable& table) {
    table.add("scheduler_cron_list", RunMode::TaskWithoutArguments, scheduler_cron_list);
    table.add_with_args<CreateArgs>("scheduler_cron_create", RunMode::Task, scheduler_cron_create);
    table.add_with_args<UpdateArgs>("scheduler_cron_update", RunMode::Task, scheduler_cron_update);
    table.add_with_args<IdArgs>("scheduler_cron_delete", RunMode::Task, scheduler_cron_delete);
    table.add_with_args<SetEnabledArgs>("scheduler_cron_set_enabled", RunMode::Task, scheduler_cron_set_enabled);
}

}  // namespace lumora::commands
