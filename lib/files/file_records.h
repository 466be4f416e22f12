// One indexed file's stored record: by id (with the embedding flag computed from the chunk table), by path (as
// stored), with fresh disk values (or a record built from the disk alone for a file that is not indexed); hiding a
// file from the index; refreshing its text excerpt; and the web address of a synchronised OneDrive file.
//
// Thread-safety: each statement borrows one pool connection; no transaction spans two of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/json_fwd.h"
#include "paths/path_policy.h"
#include "store/db_pool.h"

namespace lumora::files {

// Errors: "File not found", or the database's text.
core::Result<core::Json> file_by_id(store::DbPool& pool, std::int64_t id);
core::Result<core::Json> file_by_path(store::DbPool& pool, std::string_view path);
// Errors: the database's text, or the system's text when the file is neither indexed nor on disk.
core::Result<core::Json> file_info(store::DbPool& pool, const std::filesystem::path& path);

// Marks the row ignored; its chunks stay until the file is indexed again.
core::Result<void> hide_file(store::DbPool& pool, std::string_view path);

// The excerpt the file would get now: text (first 5,000 characters), a document's extracted text (same cap), an
// image description line, or nothing; read from the file opened once by the caller.
std::optional<std::string> compute_excerpt(const paths::OpenedFile& file);
// "Imagen: … | Relación de aspecto: 16:9 | …" labels.
std::string aspect_label(std::uint32_t width, std::uint32_t height);
// Writes the excerpt of `file` (opened from `path`) into the row of `path` and its full-text entry; nothing when
// no excerpt can be made.
core::Result<void> refresh_file_excerpt(store::DbPool& pool, const std::filesystem::path& path,
                                        const paths::OpenedFile& file);

// The web address of the OneDrive file at `remote_path`; by file name only when exactly one row has that name.
// Errors: "No web URL found for OneDrive path: {}", or the database's text.
core::Result<std::string> onedrive_file_url(store::DbPool& pool, std::string_view remote_path);

}  // namespace lumora::files
