// The complete JSON value type, for the few public headers whose records hold a `core::Json` by value (tool
// parameter schemas, tool-call arguments, wire records). Everything else includes json_fwd.h and keeps the full
// nlohmann header in its .cpp files.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.h"

namespace core {

// The held value, or JSON null when there is none.
template <class T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace core
