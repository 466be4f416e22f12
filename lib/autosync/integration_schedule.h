// The auto-sync schedule of one integration, the scheduler's stored state and their JSON forms, and the names an
// integration goes by: the JSON name ("one_note") in the stored state and events, the display name ("onenote") in
// logs and status records, and the names the schedule commands accept.
//
// The stored state is read strictly: a missing required key, a duplicate key, a value of the wrong type or out of
// range, an unknown integration or trailing text makes the whole text unreadable.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/json_fwd.h"
#include "scheduler/scheduler_event.h"

namespace lumora::autosync {

using scheduler::IntegrationKind;
using scheduler::UtcTime;

// "calendar", "email", "teams", "onenote", "onedrive", "files".
std::string_view integration_display_name(IntegrationKind kind);
// The kind of one of the six JSON names; absent for any other text.
std::optional<IntegrationKind> integration_from_json_name(std::string_view name);
// The schedule commands' names, any letter case: "email", "teams", "onenote", "onedrive", "files". Anything else
// ("calendar" included) fails with "Unknown integration: {}" naming the text as given.
core::Result<IntegrationKind> parse_integration_kind(std::string_view text);

struct IntegrationSchedule {
    IntegrationKind integration = IntegrationKind::Files;
    std::int32_t interval_minutes = 0;  // 0: never due
    std::optional<UtcTime> last_sync_at;
    std::optional<UtcTime> next_sync_at;
    std::optional<UtcTime> backed_off_until;
    std::uint32_t consecutive_failures = 0;
    bool enabled = false;

    bool operator==(const IntegrationSchedule&) const = default;
};

using ScheduleMap = std::map<IntegrationKind, IntegrationSchedule>;

struct SchedulerPersistentState {
    ScheduleMap schedules;
    bool is_paused = false;
    std::optional<UtcTime> paused_at;  // written, never read back
};

// Compact JSON: {"schedules":{json name: the seven keys},"is_paused":…,"paused_at":…}; times in UTC with "Z".
std::string write_scheduler_state(const SchedulerPersistentState& state);
// The stored text back; the error is the JSON reader's text.
core::Result<SchedulerPersistentState> read_scheduler_state(std::string_view text);

// The status record of one schedule: integration (the given name), interval_minutes, enabled, last_sync_at,
// next_sync_at (UTC, "+00:00") and is_backed_off (a back-off time is set).
core::Json schedule_status_json(std::string_view integration, const IntegrationSchedule& schedule);

// "+00:00" form with the shortest exact fraction.
std::string utc_offset_text(UtcTime time);

}  // namespace lumora::autosync
