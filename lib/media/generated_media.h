// Where the media tools put what they make: the "generated_images" and "generated_videos" folders under the
// program's data folder, each file named by a fresh random UUID and written atomically (a reader never sees a
// partial file, two calls never collide). Also the output formats an image may be stored in.
//
// Thread-safety: free functions; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora::media {

inline constexpr std::string_view kImagesFolder = "generated_images";
inline constexpr std::string_view kVideosFolder = "generated_videos";

// The file extension of an allowed image output format ("png", "jpeg" → "jpg", "webp"); nullopt for any other
// text, which must never become part of a file name.
std::optional<std::string> image_extension(std::string_view output_format);

// Decodes standard base64 and stores the bytes as <output_dir>/generated_images/<uuid>.<extension>. Returns the
// full path, or the failure text ("Failed to create images dir: {}", "Failed to decode base64: {}", "Failed to
// write image: {}"). `output_format` must be one `image_extension` accepts.
core::Result<std::filesystem::path> save_generated_image(const std::filesystem::path& output_dir,
                                                         std::string_view base64, std::string_view output_format);

// The path text of a stored file (invalid UTF-8 replaced).
std::string path_text(const std::filesystem::path& path);

}  // namespace lumora::media
