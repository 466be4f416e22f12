// Facts of one file on disk as the local-files provider compares and stores them: its times in whole seconds and
// its lower-cased extension.
// Thread-safety: stateless functions.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace lumora::sync {

// The last-write time in whole UTC seconds; absent when unreadable or before 1970.
std::optional<std::chrono::system_clock::time_point> file_modified_time(const std::filesystem::path& path);
// The creation time (birth time where the file system keeps one) in whole seconds; absent when there is none.
std::optional<std::chrono::system_clock::time_point> file_created_time(const std::filesystem::path& path);
// The text after the last dot of the name, lower-cased; absent without one (".env" has none) or when not UTF-8.
std::optional<std::string> extension_text(const std::filesystem::path& path);

}  // namespace lumora::sync
