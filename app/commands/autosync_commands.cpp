// The integration sync scheduler's commands: its initialisation (start-up normally did it already; a failed start
// is retried here) and the reading, changing, pausing and resuming of the integrations' auto-sync schedules.
// The schedule commands name integrations as the page does ("email", "onenote", any letter case; not "calendar").
#include <cstdint>
#include <string>

#include "autosync/scheduler_state.h"
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "core/json/json_value.h"

namespace lumora::commands {

namespace {

// Shared by all commands that need a running scheduler, so the page sees one text for this state.
constexpr std::string_view kNotInitialized = "Scheduler not initialized";

struct ScheduleIntegrationArgs {
    std::string integration;
};
const core::json::Record<ScheduleIntegrationArgs>& json_record(core::json::Tag<ScheduleIntegrationArgs>) {
    static const core::json::Record<ScheduleIntegrationArgs> record(
        "ScheduleIntegrationArgs", core::json::field("integration", &ScheduleIntegrationArgs::integration));
    return record;
}

// The interval is in minutes. Its JSON name is "intervalMinutes", unlike the member, so a renamed
// member must not change the name the page sends.
struct UpdateScheduleArgs {
    std::string integration;
    std::int32_t interval_minutes = 0;
    bool enabled = false;
};
const core::json::Record<UpdateScheduleArgs>& json_record(core::json::Tag<UpdateScheduleArgs>) {
    using core::json::field;
    static const core::json::Record<UpdateScheduleArgs> record(
        "UpdateScheduleArgs", field("integration", &UpdateScheduleArgs::integration),
        field("intervalMinutes", &UpdateScheduleArgs::interval_minutes), field("enabled", &UpdateScheduleArgs::enabled));
    return record;
}

// Gives the caller its own share of the scheduler, which keeps it alive for the length of the
// command. A missing scheduler state and a state without a scheduler yield the same error; only
// scheduler_initialize tells them apart.
std::expected<std::shared_ptr<autosync::SyncScheduler>, std::string> running_scheduler(CommandContext& context) {
    auto scheduler = context.autosync ? context.autosync->scheduler() : nullptr;
    if (!scheduler) return std::unexpected(std::string(kNotInitialized));
    return scheduler;
}

CommandResult scheduler_initialize(CommandContext& context, const core::Json&) {
    // Without the state object there is nothing to initialise or retry, so this reports the
    // missing state and not a failed start.
    if (!context.autosync) return std::unexpected(state_not_managed("schedulerState", "scheduler_initialize"));
    if (auto initialized = context.autosync->initialize(); !initialized) return error_text(initialized.error());
    return core::Json();
}

// Labels each entry with the display name of its kind, whereas scheduler_get_status repeats the
// name it was asked with.
CommandResult scheduler_get_all_statuses(CommandContext& context, const core::Json&) {
    auto scheduler = running_scheduler(context);
    if (!scheduler) return std::unexpected(scheduler.error());
    core::Json out = core::Json::array();
    for (const auto& [kind, schedule] : (*scheduler)->get_all_schedules()) {
        out.push_back(autosync::schedule_status_json(autosync::integration_display_name(kind), schedule));
    }
    return out;
}

CommandResult scheduler_get_status(CommandContext& context, const ScheduleIntegrationArgs& args) {
    // The name is checked before the scheduler, so an unknown integration is reported as such even
    // while no scheduler runs. scheduler_update keeps the same order.
    auto kind = autosync::parse_integration_kind(args.integration);
    if (!kind) return error_text(kind.error());
    auto scheduler = running_scheduler(context);
    if (!scheduler) return std::unexpected(scheduler.error());
    // A named local copy, because `found` points into it until the answer has been built.
    const auto schedules = (*scheduler)->get_all_schedules();
    const auto found = schedules.find(*kind);
    // An integration without an entry is no error: the answer is then a schedule with default
    // values, with just its kind filled in.
    autosync::IntegrationSchedule none;
    none.integration = *kind;
    return autosync::schedule_status_json(args.integration, found != schedules.end() ? found->second : none);
}

CommandResult scheduler_update(CommandContext& context, const UpdateScheduleArgs& args) {
    auto kind = autosync::parse_integration_kind(args.integration);
    if (!kind) return error_text(kind.error());
    auto scheduler = running_scheduler(context);
    if (!scheduler) return std::unexpected(scheduler.error());
    // Interval and switch go to the scheduler in one call, so the page must send both even to
    // change one. A refusal comes back with its reason after the prefix.
    if (auto updated = (*scheduler)->update_schedule(*kind, args.interval_minutes, args.enabled); !updated) {
        return std::unexpected("Failed to update schedule: " + updated.error().message());
    }
    return core::Json();
}

// Acts on the scheduler as a whole and takes no integration name; scheduler_resume is its
// counterpart. Both fail when no scheduler is running.
CommandResult scheduler_pause(CommandContext& context, const core::Json&) {
    auto scheduler = running_scheduler(context);
    if (!scheduler) return std::unexpected(scheduler.error());
    (*scheduler)->pause();
    return core::Json();
}

CommandResult scheduler_resume(CommandContext& context, const core::Json&) {
    auto scheduler = running_scheduler(context);
    if (!scheduler) return std::unexpected(scheduler.error());
    (*scheduler)->resume();
    return core::Json();
}

}  // namespace

// All six run as tasks and not synchronously as the account commands do. The two that take
// arguments are added with their struct type and use RunMode::Task; a new command with arguments
// needs the same pair, plus a json_record function for its struct.
void register_autosync_commands(CommandTable& table) {
    table.add("scheduler_initialize", RunMode::TaskWithoutArguments, scheduler_initialize);
    table.add_with_args<UpdateScheduleArgs>("scheduler_update", RunMode::Task, scheduler_update);
    table.add_with_args<ScheduleIntegrationArgs>("scheduler_get_status", RunMode::Task, scheduler_get_status);
    table.add("scheduler_get_all_statuses", RunMode::TaskWithoutArguments, scheduler_get_all_statuses);
    table.add("scheduler_pause", RunMode::TaskWithoutArguments, scheduler_pause);
    table.add("scheduler_resume", RunMode::TaskWithoutArguments, scheduler_resume);
}

}  // namespace lumora::commands
