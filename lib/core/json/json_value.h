// The complete JSON value type, for the few public headers whose records hold a `core::Json` by value (tool
// parameter schemas, tool-call arguments, wire records). Everything else includes json_fwd.h and keeps the full
// nlohmann header in its .cpp files.
#pragma once

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.h"
