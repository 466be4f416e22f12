// What the chat input and the previews read of a local file: its description for an attachment, its name, size
// and a small picture, its content as one text (plain text, a document's extracted text, a picture as a data URL
// or a placeholder line), its bytes as base64, and a data URL of the whole file. Sizes are checked before any byte
// is read: text files up to 10 MiB and other files up to 50 MiB for the content, 100 MiB for bytes and data URLs.
//
// Thread-safety: pure functions over the file system; document extraction goes through the extraction helper.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/json/json_fwd.h"
#include "paths/path_policy.h"

namespace lumora::files {

inline constexpr std::uint64_t kMaxTextContentBytes = 10'485'760;
inline constexpr std::uint64_t kMaxOtherContentBytes = 52'428'800;
inline constexpr std::uint64_t kMaxRawBytes = 104'857'600;
inline constexpr std::uint32_t kChatThumbnailEdge = 100;

// Each takes the file opened once by the caller (paths::open_checked) and reads only from that descriptor; the
// name and extension are those of the opened file's real path. Failing to open is the caller's answer.

// {name, path, size, mime_type, is_text}.
core::Result<core::Json> file_attachment_info(const paths::OpenedFile& file);
// {name, size, thumbnail}: a PNG data URL (at most 100 × 100) for png, jpg, jpeg, gif and webp, else null.
core::Result<core::Json> file_metadata_for_chat(const paths::OpenedFile& file);
// The content as one text (see the header comment).
core::Result<std::string> read_file_content(const paths::OpenedFile& file);
// The whole file as standard base64. Errors: the system's text, "El archivo es demasiado grande (máximo 100MB)",
// "Error al leer archivo: {}".
core::Result<std::string> read_file_bytes_base64(const paths::OpenedFile& file);
// "data:{mime};base64,…" with the MIME type of the extension (the PDF form labels every file a PDF).
core::Result<std::string> file_data_url(const paths::OpenedFile& file);
core::Result<std::string> pdf_data_url(const paths::OpenedFile& file);

}  // namespace lumora::files
