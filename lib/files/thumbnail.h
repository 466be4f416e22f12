// Thumbnails of files for the file browser, drawn by our own code into a PNG data URL: pictures (PNG, JPEG, GIF,
// WebP) are decoded and shrunk, a PDF shows its first page, every other file a drawn icon of its kind. Nothing is
// written to disk.
// Thread-safety: pure functions over the file; any number may run at once (PDF drawing is serialised inside the
// PDF back end).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "files/image_codec.h"
#include "paths/path_policy.h"

namespace lumora::files {

inline constexpr std::uint32_t kDefaultThumbnailEdge = 800;
// Larger requests are drawn at this edge: a bitmap is allocated per call.
inline constexpr std::uint32_t kMaxThumbnailEdge = 4096;

// "data:image/png;base64,…" fitting in `max_edge` × `max_edge` (the icon fills it exactly), drawn from `file`, the
// file at `path` opened once by the caller; without it (a folder, or a file that is not a regular one) the icon
// of a folder. Errors: "Thumbnail generation failed: {}" when the picture cannot be encoded.
core::Result<std::string> generate_preview_thumbnail(const std::filesystem::path& path, const paths::OpenedFile* file,
                                                     std::uint32_t max_edge);
// The same for a trusted path (benchmarks): opened here once. Errors also when the file does not exist.
core::Result<std::string> generate_preview_thumbnail(const std::filesystem::path& path, std::uint32_t max_edge);

// The icon of a file kind (by extension), `edge` × `edge` pixels.
RgbaImage type_icon(std::string_view extension, std::uint32_t edge);

// The first page of a PDF fitting in `max_edge`; an error when it cannot be opened or drawn.
core::Result<RgbaImage> pdf_first_page(const std::filesystem::path& path, std::uint32_t max_edge);

}  // namespace lumora::files
