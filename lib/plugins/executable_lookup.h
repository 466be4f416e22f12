// Finding a program by name on a search path, as a shell would: each folder of a PATH value in order, the first
// regular file with execute permission wins. A name with a "/" is not searched. Empty PATH entries are skipped
// (they would mean the current folder).
//
// Thread-safety: pure (it only reads the file system).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumora::plugins {

std::optional<std::filesystem::path> find_executable_on_path(std::string_view program, std::string_view path_value);

}  // namespace lumora::plugins
