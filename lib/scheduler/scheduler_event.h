// What the integration sync scheduler reports to the front end, and the forwarder that turns each report into the
// window event "scheduler://event" with {"type": variant name, "data": the variant's fields}.
//
// Thread-safety: the records are plain values; `forward_scheduler_events` runs on one thread and is the channel's
// only receiver.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "core/concurrency/channel.h"
#include "core/event_sink.h"
#include "core/json/json_fwd.h"

namespace lumora::scheduler {

enum class IntegrationKind { Calendar, Email, Teams, OneNote, OneDrive, Files };

// "calendar", "email", "teams", "one_note", "one_drive", "files".
std::string_view integration_kind_name(IntegrationKind kind);

using UtcTime = std::chrono::system_clock::time_point;

struct SyncScheduled {
    IntegrationKind integration;
    std::uint64_t starts_in_seconds = 0;
};
struct SyncStarted {
    IntegrationKind integration;
};
struct ScheduleUpdated {
    IntegrationKind integration;
    std::optional<UtcTime> next_sync_at;
};
struct PauseStateChanged {
    bool is_paused = false;
};
struct RateLimitBackoff {
    IntegrationKind integration;
    UtcTime retry_at;
};

using SchedulerEvent = std::variant<SyncScheduled, SyncStarted, ScheduleUpdated, PauseStateChanged, RateLimitBackoff>;

// The sync scheduler's channel to its forwarder holds at most this many events.
inline constexpr std::size_t kSchedulerEventCapacity = 64;

// {"type": …, "data": {…}}; times in UTC ending in "Z", with a fraction only when it is not zero.
core::Json scheduler_event_json(const SchedulerEvent& event);

// Emits "scheduler://event" for every event, one at a time in channel order, until every sender is gone.
void forward_scheduler_events(core::Receiver<SchedulerEvent> events, core::EventSink& sink);

}  // namespace lumora::scheduler
