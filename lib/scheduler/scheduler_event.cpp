/*
 * Turns sync scheduler reports into JSON by visiting the event variant, and pumps them from a
 * channel into an event sink. The visitor builds the fields of each alternative, and one helper
 * wraps them in the envelope, so its shape is set in a single place. Forwarding converts and emits
 * one event before it receives the next, all on the calling thread, which stays in the loop until
 * the channel closes.
 */
#include "scheduler/scheduler_event.h"

#include "core/json/json_value.h"
#include "core/text/time_format.h"

namespace lumora::scheduler {

std::string_view integration_kind_name(IntegrationKind kind) {
    switch (kind) {
        case IntegrationKind::Calendar: return "calendar";
        case IntegrationKind::Email: return "email";
        case IntegrationKind::Teams: return "teams";
        case IntegrationKind::OneNote: return "one_note";
        case IntegrationKind::OneDrive: return "one_drive";
        case IntegrationKind::Files: return "files";
    }
    // Reached only by a value that is no enumerator, such as one made by a cast.
    return "files";
}

namespace {

std::string utc_text(UtcTime time) { return core::format_rfc3339(time, core::SecondsDigits::Auto, true); }

core::Json tagged(std::string_view type, core::Json data) {
    core::Json out = core::Json::object();
    out["type"] = std::string(type);
    out["data"] = std::move(data);
    return out;
}

// `std::visit` needs an overload for every alternative, so a new event type without one does not
// compile. The type strings are written by hand: renaming a struct leaves the emitted name as it
// was.
struct ToJson {
    core::Json operator()(const SyncScheduled& e) const {
        core::Json data = core::Json::object();
        data["integration"] = std::string(integration_kind_name(e.integration));
        data["starts_in_seconds"] = e.starts_in_seconds;
        return tagged("SyncScheduled", std::move(data));
    }
    core::Json operator()(const SyncStarted& e) const {
        core::Json data = core::Json::object();
        data["integration"] = std::string(integration_kind_name(e.integration));
        return tagged("SyncStarted", std::move(data));
    }
    core::Json operator()(const ScheduleUpdated& e) const {
        core::Json data = core::Json::object();
        data["integration"] = std::string(integration_kind_name(e.integration));
        // An absent time is sent as an explicit null, so the key is there either way.
        data["next_sync_at"] = e.next_sync_at ? core::Json(utc_text(*e.next_sync_at)) : core::Json(nullptr);
        return tagged("ScheduleUpdated", std::move(data));
    }
    core::Json operator()(const PauseStateChanged& e) const {
        core::Json data = core::Json::object();
        data["is_paused"] = e.is_paused;
        return tagged("PauseStateChanged", std::move(data));
    }
    core::Json operator()(const RateLimitBackoff& e) const {
        core::Json data = core::Json::object();
        data["integration"] = std::string(integration_kind_name(e.integration));
        data["retry_at"] = utc_text(e.retry_at);
        return tagged("RateLimitBackoff", std::move(data));
    }
};

}  // namespace

core::Json scheduler_event_json(const SchedulerEvent& event) { return std::visit(ToJson{}, event); }

void forward_scheduler_events(core::Receiver<SchedulerEvent> events, core::EventSink& sink) {
    // Only a closed channel ends the loop: recv without a token or deadline cannot fail otherwise.
    while (auto event = events.recv()) {
        // The conversion sits inside the try as well, so an exception while building the JSON does
        // not end the loop either.
        try {
            sink.emit("scheduler://event", scheduler_event_json(*event));
        } catch (...) {
            // A failed delivery loses this event only; the next one is still forwarded.
        }
    }
}

}  // namespace lumora::scheduler
