// Reading a file whole, bounded, and turning its bytes into UTF-8 text.
//
// Text files arrive in UTF-8 (with or without a byte-order mark), in UTF-16/32 with a byte-order mark (what Windows
// tools write as "Unicode"), or in a legacy code page (Windows-1252 from older Spanish programs, but also
// Windows-1251, KOI8-R, Shift-JIS, Big5, ISO-8859-7, …). The encoding is taken from, in this order: the byte-order
// mark; for markup, the XML declaration or the HTML meta charset; valid UTF-8; a statistical detector (uchardet).
// The bytes are then converted with iconv, strictly: bytes that fit no encoding (a binary file) are refused rather
// than turned into garbage.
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

// Whether the text may name its own encoding (an XML declaration, an HTML meta charset).
enum class TextKind { Plain, Markup };

// `bytes` as UTF-8 text, without a byte-order mark; ExtractError::InvalidText for binary data.
core::Result<std::string> decode_text(std::string_view bytes, TextKind kind = TextKind::Plain);

// The encoding a markup text declares in its first kilobyte, lower-cased ("windows-1251"); empty when none.
std::string declared_charset(std::string_view bytes);

// read_file_bytes then decode_text.
core::Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                         TextKind kind = TextKind::Plain);

}  // namespace lumora::extract
