// Where window events leave the libraries: a service is given an EventSink and emits named events with a JSON
// payload; the application wires it to the window (and tests to a recorder). Implementations must be thread-safe:
// events are emitted from any thread, and each sink delivers them in the order they were emitted.
#pragma once

#include <string_view>

#include "core/json/json_fwd.h"

namespace core {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace core
