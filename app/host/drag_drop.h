// Files dragged onto the window, as the page hears of them: the events "lumora://drag-enter", "lumora://drag-over",
// "lumora://drag-drop" and "lumora://drag-leave" with the payload {"paths": [...], "position": {"x", "y"}}. The
// paths are known only on the drop; the other events carry an empty list.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "core/json/json_fwd.h"

namespace lumora::host {

inline constexpr const char* kDragEnterEvent = "lumora://drag-enter";
inline constexpr const char* kDragOverEvent = "lumora://drag-over";
inline constexpr const char* kDragDropEvent = "lumora://drag-drop";
inline constexpr const char* kDragLeaveEvent = "lumora://drag-leave";

// The local file paths of a text/uri-list: "file:" addresses of this machine, decoded; anything else is skipped.
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);

// The payload of a drag event.
core::Json drag_event_payload(const std::vector<std::string>& paths, int x, int y);

}  // namespace lumora::host
