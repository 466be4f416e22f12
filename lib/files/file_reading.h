// Reading a local file for the page: bounded whole-file reads that answer the operating system's own error text.
// A file the page names is opened once (paths::open_checked) and everything is read from that descriptor; parsers
// that only take a path get a private copy made from it (paths::PrivateCopy), or the descriptor's own /proc name.
// Thread-safety: pure functions over the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "paths/path_policy.h"

namespace lumora::files {

// The size of the file at `path` (links followed); the system's text ("No such file or directory (os error 2)").
core::Result<std::uint64_t> file_size_or_error(const std::filesystem::path& path);

// The whole file, refused with `too_large` when it holds more than `max_bytes` (checked before and while reading,
// so a file that grows is still bounded).
core::Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                          std::string_view too_large);

// The same from an opened file, read from its start whatever the descriptor's offset.
core::Result<std::string> read_whole_file(const paths::OpenedFile& file, std::uint64_t max_bytes,
                                          std::string_view too_large);

// The most a private copy for text extraction needs of a file with extension `extension`: the extraction's own
// size limit of that kind.
std::uint64_t extraction_copy_limit(std::string_view extension);

}  // namespace lumora::files
