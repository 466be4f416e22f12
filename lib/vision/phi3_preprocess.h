// How a picture becomes the local vision model's input: 8-bit RGB, resampled with Lanczos3 to 336 pixels wide,
// centred on a white canvas whose height is a multiple of 336 (rotated back to portrait for a portrait input),
// normalised with the CLIP constants and cut into 336 × 336 tiles behind an all-zero first crop.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "files/image_codec.h"

namespace lumora::vision {

inline constexpr std::uint32_t kTileSide = 336;

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // width × height × 3, rows top-down
};

// The picture without its alpha channel.
RgbImage to_rgb(const files::RgbaImage& image);

// Separable Lanczos3 (vertical pass, then horizontal), in 32-bit float, rounded and clamped to 0…255. The same
// size gives a copy.
RgbImage resize_lanczos3(const RgbImage& image, std::uint32_t width, std::uint32_t height);

// The largest s with ceil(s / ratio) · s ≤ num_crops.
std::uint32_t crop_scale(float ratio, std::uint64_t num_crops);

// Steps 1–8: resampled, padded and (for a portrait input) rotated. Error for an image with no pixels.
core::Result<RgbImage> hd_image(const files::RgbaImage& image, std::uint64_t num_crops);

struct PixelInputs {
    std::vector<float> pixel_values;            // [1, num_crops + 1, 3, 336, 336]
    std::array<std::int64_t, 5> pixel_shape{};
    std::array<std::int64_t, 2> image_sizes{};  // [H, W] of the HD image
};

PixelInputs pixel_inputs(const RgbImage& hd, const std::array<float, 3>& mean, const std::array<float, 3>& std,
                         std::uint64_t num_crops);

// The model's image-token count for an HD image of this size (for the log).
std::uint64_t image_token_count(std::uint32_t width, std::uint32_t height, std::uint64_t num_crops);

}  // namespace lumora::vision
