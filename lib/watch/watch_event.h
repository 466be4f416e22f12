// WatchEvent: one watched change of one file, as it travels from the watch to the pending-change queue.
//
// Thread-safety: plain values; the helpers are pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::watch {

// `Rescan`: changes may have been missed (the system's queue overflowed, or too many were held at once); the
// whole folder is to be walked again. Its path is empty.
enum class PendingChangeKind : std::uint8_t { Created = 0, Modified = 1, Deleted = 2, Rescan = 3 };

struct WatchEvent {
    PendingChangeKind kind = PendingChangeKind::Modified;
    // The path's bytes as the system names the file, not always UTF-8: the run that takes a name that is not
    // reports it as skipped, which it can only do from the file itself. Shown through `path_text`.
    std::string path;
};

// The path as UTF-8 text, with U+FFFD in place of every invalid sequence.
std::string path_text(const std::filesystem::path& path);

// Temporary and system files by their name, by the walk's own rule (sync::is_temporary_name). A path without a
// final name is never temporary.
bool is_temp_file(std::string_view path);

}  // namespace lumora::watch
