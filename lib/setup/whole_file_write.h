// Writing a small file of the configuration folder in one go: created or truncated, then the whole content.
// Internal to the set-up commands.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace lumora::setup::detail {

// Replaces the content of `path` with `content`; the operating system's error on failure, empty on success.
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace lumora::setup::detail
