// EventHub: window events from the back end to the page, in the order they were emitted.
//
// Services emit through the core::EventSink interface from any thread. An event goes to the page only when the
// page listens to its name (subscriptions are made by the page's `listen`); events nobody listens to are dropped,
// except the names given as "held": the last payload of such an event waits for the first subscriber and is
// delivered to it once (a start-up failure reported before the page has loaded is still seen).
//
// Delivery is pulled: `emit` queues the event and calls the transport's wake-up; the transport then takes the
// whole queue with `drain` on its own thread (the GTK main loop, the test host's event stream). Sequence numbers
// grow by one per queued event, so the page sees them strictly in order.
//
// Thread-safety: every member may be called from any thread; one mutex guards the queue and the subscriptions,
// and the wake-up is called after it is released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/event_sink.h"
#include "core/json/json_fwd.h"

namespace lumora::host {

// One queued event; the payload is kept as compact JSON text, the form every transport sends.
struct EventRecord {
    std::string event;
    std::uint64_t id = 0;
    std::string payload;
};

// The record as the page receives it: {"event":…,"id":…,"payload":…}.
std::string event_record_text(const EventRecord& record);
// A batch of records as one JSON array text.
std::string event_batch_text(const std::vector<EventRecord>& records);

// Checks an event name: letters and digits of any script, "-", "/", ":" and "_". Returns the framework's error
// text when the name is invalid, empty otherwise.
std::string check_event_name(std::string_view name);

// Emits `event` with an empty (JSON null) payload to every listener, after checking the name; an invalid name
// fails with check_event_name's text and nothing is emitted.
core::Result<void> emit_empty_event(core::EventSink& sink, std::string_view event);

class EventHub final : public core::EventSink {
public:
    explicit EventHub(std::set<std::string> held_events = {"python-init-failed"});

    void emit(std::string_view event, const core::Json& payload) override;
    // The same with the payload already written as JSON text.
    void emit_text(std::string_view event, std::string payload);

    // A page subscription to `event`; returns its id (never 0).
    std::uint64_t listen(std::string_view event);
    // Drops one subscription; unknown ids are ignored.
    void unlisten(std::string_view event, std::uint64_t id);
    // Drops every subscription and the queued events (the page was reloaded or replaced).
    void reset_page();

    // The transport's wake-up, called after each queued event (from the emitting thread).
    void set_wake(std::function<void()> wake);
    // Takes every queued event, oldest first.
    std::vector<EventRecord> drain();

    // Back-end listeners of the events the page emits itself (plugin:event|emit).
    void add_backend_listener(std::function<void(const EventRecord&)> listener);
    void emit_from_page(std::string_view event, const core::Json& payload);

private:
    void queue_locked(std::string_view event, std::string payload);

    mutable std::mutex mutex_;
    std::set<std::string> held_names_;
    std::map<std::string, std::string, std::less<>> held_payloads_;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> subscriptions_;
    std::vector<EventRecord> queue_;
    std::uint64_t next_event_id_ = 1;
    std::uint64_t next_subscription_ = 1;
    std::function<void()> wake_;
    std::vector<std::function<void(const EventRecord&)>> backend_listeners_;
};

}  // namespace lumora::host
