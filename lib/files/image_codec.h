// Decoding the common picture formats to 8-bit RGBA, shrinking by area averaging, and PNG encoding: what the
// thumbnails, the chat previews and the image excerpts need. Formats are recognised by their content (PNG, JPEG,
// GIF, WebP), never by the file name. Input size is bounded: a picture above `kMaxPixels` is refused before its
// pixels are decoded.
//
// Thread-safety: pure functions over their inputs.
#pragma once

#include <cstdint>
#include <utility>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumora::files {

// How the file stored its samples, before they were widened to 8-bit RGBA.
enum class SourceLayout { Grey8, GreyAlpha8, Rgb8, Rgba8, Grey16, GreyAlpha16, Rgb16, Rgba16, RgbF32, RgbaF32 };

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4, rows top-down
    SourceLayout source_layout = SourceLayout::Rgba8;
};

// "png", "jpeg", "gif" or "webp" when the bytes start like one of the decodable formats; empty otherwise.
std::string_view image_format_of(std::string_view bytes);

inline constexpr std::uint64_t kMaxPixels = 100'000'000;
inline constexpr std::uint64_t kMaxImageFileBytes = 200ull * 1024 * 1024;

// The picture's size without decoding its pixels.
core::Result<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::string_view bytes);

// Decodes the picture. `fit_edge` > 0 lets a JPEG decode at a reduced scale that still covers a
// `fit_edge` × `fit_edge` box (much faster for photographs); 0 decodes at full size.
core::Result<RgbaImage> decode_image(std::string_view bytes, std::uint32_t fit_edge = 0);
core::Result<RgbaImage> decode_image_file(const std::filesystem::path& path, std::uint32_t fit_edge = 0);

// The picture shrunk to fit within `max_width` × `max_height`, proportions kept (each side rounded to the nearest
// pixel, at least 1), every output pixel the average of the source pixels it covers. Never enlarges.
RgbaImage shrink_to_fit(const RgbaImage& image, std::uint32_t max_width, std::uint32_t max_height);

core::Result<std::string> encode_png(const RgbaImage& image);

// "data:image/png;base64,…"
std::string png_data_url(std::string_view png);

}  // namespace lumora::files
