// Reading a local file for the page: bounded whole-file reads that answer the operating system's own error text.
// Thread-safety: pure functions over the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace lumora::files {

// The size of the file at `path` (links followed); the system's text ("No such file or directory (os error 2)").
core::Result<std::uint64_t> file_size_or_error(const std::filesystem::path& path);

// The whole file, refused with `too_large` when it holds more than `max_bytes` (checked before and while reading,
// so a file that grows is still bounded).
core::Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                          std::string_view too_large);

}  // namespace lumora::files
