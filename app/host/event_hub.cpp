#include "host/event_hub.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"

namespace lumora::host {

std::string event_record_text(const EventRecord& record) {
    std::string out = "{\"event\":";
    core::json::append_quoted(out, record.event);
    out += ",\"id\":" + std::to_string(record.id) + ",\"payload\":";
    out += record.payload.empty() ? "null" : record.payload;
    out += "}";
    return out;
}

std::string event_batch_text(const std::vector<EventRecord>& records) {
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) out += ",";
        out += event_record_text(records[i]);
    }
    return out + "]";
}

std::string check_event_name(std::string_view name) {
    const char* const message = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    if (name.empty()) return message;
    // Letters and digits of any script: decode UTF-8 and ask GLib's Unicode tables.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return message;
    const char* p = name.data();
    const char* end = name.data() + name.size();
    while (p < end) {
        gunichar c = g_utf8_get_char(p);
        if (!(g_unichar_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return message;
        p = g_utf8_next_char(p);
    }
    return {};
}

core::Result<void> emit_empty_event(core::EventSink& sink, std::string_view event) {
    if (std::string problem = check_event_name(event); !problem.empty()) return core::fail(std::move(problem));
    sink.emit(event, core::Json());
    return {};
}

EventHub::EventHub(std::set<std::string> held_events) : held_names_(std::move(held_events)) {}

void EventHub::queue_locked(std::string_view event, std::string payload) {
    queue_.push_back(EventRecord{std::string(event), next_event_id_++, std::move(payload)});
}

void EventHub::emit(std::string_view event, const core::Json& payload) {
    emit_text(event, core::json::write_record(payload));
}

void EventHub::emit_text(std::string_view event, std::string payload) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        auto it = subscriptions_.find(event);
        if (it == subscriptions_.end() || it->second.empty()) {
            if (held_names_.contains(std::string(event))) held_payloads_[std::string(event)] = std::move(payload);
            return;
        }
        queue_locked(event, std::move(payload));
        wake = wake_;
    }
    if (wake) wake();
}

std::uint64_t EventHub::listen(std::string_view event) {
    std::function<void()> wake;
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_subscription_++;
        subscriptions_[std::string(event)].insert(id);
        auto held = held_payloads_.find(event);
        if (held != held_payloads_.end()) {
            queue_locked(event, std::move(held->second));
            held_payloads_.erase(held);
            wake = wake_;
        }
    }
    if (wake) wake();
    return id;
}

void EventHub::unlisten(std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = subscriptions_.find(event);
    if (it == subscriptions_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) subscriptions_.erase(it);
}

void EventHub::reset_page() {
    std::lock_guard lock(mutex_);
    subscriptions_.clear();
    queue_.clear();
}

void EventHub::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

std::vector<EventRecord> EventHub::drain() {
    std::lock_guard lock(mutex_);
    std::vector<EventRecord> out;
    out.swap(queue_);
    return out;
}

void EventHub::add_backend_listener(std::function<void(const EventRecord&)> listener) {
    std::lock_guard lock(mutex_);
    backend_listeners_.push_back(std::move(listener));
}

void EventHub::emit_from_page(std::string_view event, const core::Json& payload) {
    std::vector<std::function<void(const EventRecord&)>> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = backend_listeners_;
    }
    EventRecord record{std::string(event), 0, core::json::write_record(payload)};
    for (const auto& listener : listeners) listener(record);
    emit(event, payload);
}

}  // namespace lumora::host
