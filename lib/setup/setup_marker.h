// The first-run command that marks set-up as done: `.setup_complete` in the configuration folder, holding the
// moment in UTC. Only the file's existence matters to its readers (`Folders::is_setup_complete`).
//
// Thread-safety: may run on any thread; concurrent calls race on the file and the last write wins.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/json_fwd.h"
#include "log/folders.h"

namespace lumora::setup {

inline constexpr std::string_view setup_marker_file_name = ".setup_complete";

// "2024-03-05 14:07:09 UTC", with ".123", ".123456" or ".123456789" after the seconds when the fraction is not
// zero: the fewest of 3, 6 or 9 digits that show it exactly.
std::string setup_marker_text(std::chrono::system_clock::time_point moment);

// Writes `setup_marker_text(now)` as the whole content of `.setup_complete`; answers JSON null.
// Errors: the configuration folder's own error, or "Failed to write setup marker" with the system's error as cause.
core::Result<core::Json> mark_setup_complete(const Folders& folders,
                                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace lumora::setup
