// RecordingEventSink: a core::EventSink that keeps every emitted event (name and payload) for tests to inspect
// and to wait for.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_sink.h"

namespace testing_support {

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

class RecordingEventSink final : public core::EventSink {
public:
    void emit(std::string_view event, const core::Json& payload) override;

    std::vector<RecordedEvent> events() const;
    // The events called `name`, in order.
    std::vector<RecordedEvent> named(std::string_view name) const;
    // Waits until at least `count` events called `name` were emitted; false on time-out.
    bool wait_for(std::string_view name, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

}  // namespace testing_support
