/*
 * Describes the arguments of the scheduler tools that take any: which JSON field fills which
 * struct member, and what the model is told about it. Each table is built on the first call of its
 * json_record overload and shared from then on. The texts carry rules the model can't learn
 * elsewhere in the schema, such as how the cron fields combine, so they must stay in step with how
 * schedules are really run.
 */
#include "tools/scheduler/scheduler_requests.h"

namespace lumora::tools {

using core::json::field;
using core::json::Record;
using core::json::Tag;

namespace {
// One text for the update, delete and enable tools, which all pick their task by this id.
constexpr const char* kTaskId = "UUID de la tarea programada";
}  // namespace

const Record<SchedulerCreateRequest>& json_record(Tag<SchedulerCreateRequest>) {
    using T = SchedulerCreateRequest;
    // Common Unix cron fires when either restricted day field matches, but this text promises that
    // both must. So '0 9 13 * 5' means only a Friday the 13th, not every 13th plus every Friday.
    // The default timezone is likewise only stated here; an omitted one arrives as an empty
    // optional.
    static const Record<T> record(
        "SchedulerCreateRequest",
        field("cron_expr", &T::cron_expr)
            .describe("Cron expression in 5-field Unix format: 'minute hour day-of-month month day-of-week'. "
                      "Day-of-week is 0-6 with Sunday=0. Examples: '0 9 * * 1' = Monday 9am, '*/30 * * * *' = every "
                      "30 minutes, '0 9 * * 1-5' = weekdays 9am, '0 18 * * *' = daily 6pm, '0 0 1 * *' = first of "
                      "every month at midnight. When both day-of-month and day-of-week are restricted, a day must match both "
                      "(e.g. '0 9 13 * 5' = Friday the 13th at 9am)"),
        field("prompt", &T::prompt)
            .describe("The instruction the AI will receive when this cron fires. Write it as a self-contained prompt "
                      "for the future AI run, NOT as a description of the cron itself. Example: 'Resume mis correos "
                      "no leídos del último día y dame los 5 más urgentes'. The cron will create a new chat thread "
                      "and send this as the user message."),
        field("name", &T::name).describe("Optional friendly name for the scheduled task (shown in the UI)"),
        field("schedule_tz", &T::schedule_tz)
            .describe("Optional IANA timezone string (e.g. 'America/Mexico_City', 'UTC', 'Europe/Madrid'). Defaults "
                      "to 'America/Mexico_City'."));
    return record;
}

const Record<SchedulerUpdateRequest>& json_record(Tag<SchedulerUpdateRequest>) {
    using T = SchedulerUpdateRequest;
    // The expression and the prompt are plain strings, so an update carries both even when only
    // one changes; only the name may be left out. There is no timezone field, which matches the
    // tool's description.
    static const Record<T> record(
        "SchedulerUpdateRequest", field("id", &T::id).describe(kTaskId),
        field("cron_expr", &T::cron_expr).describe("Nueva expresión cron en formato Unix de 5 campos"),
        field("prompt", &T::prompt).describe("Nuevo prompt que la IA recibirá cuando se dispare el cron"),
        field("name", &T::name).describe("Nuevo nombre amigable (opcional)"));
    return record;
}

const Record<SchedulerDeleteRequest>& json_record(Tag<SchedulerDeleteRequest>) {
    using T = SchedulerDeleteRequest;
    static const Record<T> record("SchedulerDeleteRequest", field("id", &T::id).describe(kTaskId));
    return record;
}

const Record<SchedulerSetEnabledRequest>& json_record(Tag<SchedulerSetEnabledRequest>) {
    using T = SchedulerSetEnabledRequest;
    // scheduler_write_asks reads "enabled" from the raw arguments by this same name, so renaming
    // the field here means renaming it there too.
    static const Record<T> record("SchedulerSetEnabledRequest", field("id", &T::id).describe(kTaskId),
                                  field("enabled", &T::enabled).describe("true para activar, false para pausar"));
    return record;
}

}  // namespace lumora::tools
