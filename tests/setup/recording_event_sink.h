// An EventSink that keeps every event, for assertions on what a command emitted and in which order.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_sink.h"

namespace setup_testing {

class RecordingEventSink : public core::EventSink {
public:
    void emit(std::string_view event, const core::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, core::Json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, core::Json>> events_;
};

}  // namespace setup_testing
