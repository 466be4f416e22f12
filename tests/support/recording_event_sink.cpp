#include "support/recording_event_sink.h"

namespace testing_support {

void RecordingEventSink::emit(std::string_view event, const core::Json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    changed_.notify_all();
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> RecordingEventSink::named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
        if (e.name == name) out.push_back(e);
    }
    return out;
}

bool RecordingEventSink::wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (const auto& e : events_) {
            if (e.name == name) ++n;
        }
        return n >= count;
    });
}

}  // namespace testing_support
