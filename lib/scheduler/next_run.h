// The next due instant of a scheduled prompt: its cron expression (see cron_expression.h) read in an IANA time
// zone, searched from the current second on up to the end of 2100, answered as the text stored in `next_run`:
// "YYYY-MM-DDTHH:MM:SS+00:00" in UTC, so comparing two such texts orders them in time. A local time skipped by a
// forward clock change never fires; one that occurs twice fires at its later instant.
//
// Thread-safety: pure functions over the read-only time-zone database; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/concurrency/clock.h"
#include "core/error.h"

namespace lumora::scheduler {

enum class NextRunError {
    InvalidTimezone,     // "Invalid timezone: {}"
    InvalidExpression,   // "Invalid cron expression '{}': {}"
    NoUpcomingSchedule,  // "No upcoming schedule for '{}'"
};

// The zone in which scheduled prompts are written when the caller names none.
inline constexpr std::string_view kDefaultScheduleZone = "America/Mexico_City";

// The next run after the clock's current whole second.
core::Result<std::string> compute_next_run(std::string_view schedule_expr, std::string_view schedule_tz,
                                           const core::Clock& clock = core::system_clock());
// The same, counted from `now`.
core::Result<std::string> compute_next_run_at(std::string_view schedule_expr, std::string_view schedule_tz,
                                              std::chrono::system_clock::time_point now);

// True when `name` is a zone or link name of the time-zone database (exact, case-sensitive).
bool is_known_time_zone(std::string_view name);

// The operating system's zone when the database knows its name, else kDefaultScheduleZone.
std::string system_schedule_zone();

}  // namespace lumora::scheduler
