// SHA-256 digests of files on disk, streamed through a small buffer (a downloaded file is never loaded whole),
// and their comparison with an expected digest given as hexadecimal text in either letter case.
//
// Log module "checksum". Thread-safety: pure functions over the file system, safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora::downloads {

// The file's digest as 64 lower-case hexadecimal digits. Errors: "Failed to open file for checksum calculation",
// "Failed to read file for checksum calculation", each with the operating system's error as cause.
core::Result<std::string> calculate_sha256(const std::filesystem::path& path);

// True when the file's digest equals `expected` without regard to letter case (nothing is trimmed); false when it
// differs; the error of `calculate_sha256` when the file cannot be read.
core::Result<bool> verify_checksum(const std::filesystem::path& path, std::string_view expected);

}  // namespace lumora::downloads
