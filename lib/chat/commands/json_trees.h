// Value trees of the chat documents (event payloads, stored metadata, message parts): objects whose keys are
// written in ascending byte order at every level, whatever order they were added in.
// Thread-safety: pure functions.
#pragma once

#include "core/json/json_value.h"

namespace lumora::chat {

// A copy of `value` with the keys of every object, at every depth, in ascending byte order.
core::Json sorted_tree(const core::Json& value);

}  // namespace lumora::chat
