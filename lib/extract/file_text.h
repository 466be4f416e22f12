// Reading a file whole, bounded, and turning its bytes into UTF-8 text.
//
// Text files arrive in UTF-8 (with or without a byte-order mark), in UTF-16 with a byte-order mark (what Windows
// tools write as "Unicode"), or in Windows-1252 (what older Spanish Windows programs write); all three are read.
// Bytes that are none of these (NUL bytes without a UTF-16 mark: a binary file) are refused.
//
// Thread-safety: pure functions over their inputs and the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora::extract {

// The file's bytes; ExtractError::Io with the system's message when it cannot be read, ExtractError::TooLarge
// when it is longer than `max_bytes`.
core::Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes);

// `bytes` as UTF-8 text, without a byte-order mark; ExtractError::InvalidText for binary data.
core::Result<std::string> decode_text(std::string_view bytes);

// read_file_bytes then decode_text.
core::Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace lumora::extract
