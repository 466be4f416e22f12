// The background-task commands: list, inspect, cancel and prune the tasks of the task registry (lib/tasks).
#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "core/json/json_value.h"
#include "tasks/task_manager.h"

namespace lumora::commands {

namespace {

struct TaskIdArgs {
    std::string task_id;
};
const core::json::Record<TaskIdArgs>& json_record(core::json::Tag<TaskIdArgs>) {
    static const core::json::Record<TaskIdArgs> record("TaskIdArgs", core::json::field("taskId", &TaskIdArgs::task_id));
    return record;
}

// The age is counted in seconds, as the JSON key also says.
struct MaxAgeArgs {
    std::int64_t max_age_seconds = 0;
};
const core::json::Record<MaxAgeArgs>& json_record(core::json::Tag<MaxAgeArgs>) {
    static const core::json::Record<MaxAgeArgs> record("MaxAgeArgs",
                                                       core::json::field("maxAgeSeconds", &MaxAgeArgs::max_age_seconds));
    return record;
}

core::Json task_list(const std::vector<tasks::Task>& list) {
    // Starting from an array makes an empty list answer [] and keeps the tasks in the order the
    // registry returned them.
    core::Json out = core::Json::array();
    for (const auto& task : list) out.push_back(tasks::task_json(task));
    return out;
}

CommandResult get_active_tasks(CommandContext& context, const core::Json&) {
    // The task registry is a pointer that may be absent, so each handler here tests it before use
    // and answers with an error naming the state and the command. The name is repeated by hand and
    // has to follow the one used at registration.
    if (context.tasks == nullptr) return std::unexpected(state_not_managed("tasks", "get_active_tasks"));
    return task_list(context.tasks->get_active_tasks());
}

CommandResult get_all_tasks(CommandContext& context, const core::Json&) {
    if (context.tasks == nullptr) return std::unexpected(state_not_managed("tasks", "get_all_tasks"));
    return task_list(context.tasks->get_all_tasks());
}

CommandResult get_task(CommandContext& context, const TaskIdArgs& args) {
    if (context.tasks == nullptr) return std::unexpected(state_not_managed("tasks", "get_task"));
    auto task = context.tasks->get_task(args.task_id);
    // An id that finds no task answers null instead of an error, so a caller can ask about a task
    // that has already been pruned.
    return task ? tasks::task_json(*task) : core::Json(nullptr);
}

CommandResult cancel_task(CommandContext& context, const TaskIdArgs& args) {
    if (context.tasks == nullptr) return std::unexpected(state_not_managed("tasks", "cancel_task"));
    // Nothing is read back from the call: the null answer means that the request was passed on,
    // not that the task has stopped. The state can be asked for with get_task.
    context.tasks->cancel_task(args.task_id);
    return core::Json(nullptr);
}

CommandResult cleanup_old_tasks(CommandContext& context, const MaxAgeArgs& args) {
    if (context.tasks == nullptr) return std::unexpected(state_not_managed("tasks", "cleanup_old_tasks"));
    // The age is passed on as received, and the answer does not say how many tasks were removed.
    context.tasks->cleanup_old_tasks(args.max_age_seconds);
    return core::Json(nullptr);
}

}  // namespace

// The two lists take no arguments and are registered with the run mode for that; the other three
// name the type their arguments are parsed into.
void register_task_commands(CommandTable& table) {
    table.add("get_active_tasks", RunMode::TaskWithoutArguments, get_active_tasks);
    table.add("get_all_tasks", RunMode::TaskWithoutArguments, get_all_tasks);
    table.add_with_args<TaskIdArgs>("get_task", RunMode::Task, get_task);
    table.add_with_args<TaskIdArgs>("cancel_task", RunMode::Task, cancel_task);
    table.add_with_args<MaxAgeArgs>("cleanup_old_tasks", RunMode::Task, cleanup_old_tasks);
}

}  // namespace lumora::commands
