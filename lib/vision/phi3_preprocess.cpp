/*
 * Turns a decoded picture into the numeric input of the vision graph. hd_image drops the alpha
 * channel, picks a tile grid that fits num_crops, resamples to the grid's width, pads with white
 * to whole tile rows and turns the canvas for a portrait input. pixel_inputs then normalises that
 * result and cuts it into tiles, so both calls need the same num_crops for the grid to fit. The
 * resampler computes its weights once per axis and reuses them across the picture. Nothing is kept
 * between calls.
 */
#include "vision/phi3_preprocess.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumora::vision {

namespace {

// At 0 the formula would divide 0 by 0, and the NaN would spread through the weight sum to the
// whole output position, so the limit value 1 is returned directly.
float sinc(float x) {
    if (x == 0.0F) return 1.0F;
    const float a = x * std::numbers::pi_v<float>;
    return std::sin(a) / a;
}

// The weight is 1 at the centre, reaches 0 at distance 3 and dips below zero on the way:
// lanczos3(1.5) = −0.212 × 0.637 ≈ −0.135. Such weights can push results outside 0…255, hence the
// clamp in the horizontal pass.
float lanczos3(float x) {
    constexpr float kSupport = 3.0F;
    if (std::abs(x) < kSupport) return sinc(x) * sinc(x / kSupport);
    return 0.0F;
}

// For each output position along an axis of `in` samples: the first source index and the normalised weights.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::vector<float>> weights;
};

// `in` must be at least 1, or the clamp for `lo` gets crossed bounds; resize_lanczos3 returns
// early for empty sizes. Example, 4 samples to 2: the ratio is 2, output 0 has centre 1.0 and
// position 0.5, the window −5…7 is cut to 0…4, and its taps lie at −0.25, 0.25, 0.75 and 1.25.
Taps axis_taps(std::uint32_t in, std::uint32_t out) {
    Taps taps;
    taps.first.resize(out);
    taps.weights.resize(out);
    const float ratio = static_cast<float>(in) / static_cast<float>(out);
    // Shrinking stretches the kernel by the ratio, so that the samples between output positions
    // contribute too and fine detail does not alias. Enlarging keeps the plain reach of 3 samples
    // each side.
    const float sratio = ratio < 1.0F ? 1.0F : ratio;
    const float support = 3.0F * sratio;
    for (std::uint32_t o = 0; o < out; ++o) {
        const float centre = (static_cast<float>(o) + 0.5F) * ratio;
        const auto left = static_cast<std::int64_t>(std::floor(centre - support));
        const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
        const auto lo = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 0, std::int64_t{in} - 1));
        // `hi` is exclusive. Its lower bound lo + 1 leaves at least one tap per output position
        // and cannot exceed `in`, because lo is at most in − 1.
        const auto hi = static_cast<std::uint32_t>(std::clamp<std::int64_t>(right, std::int64_t{lo} + 1, in));
        const float position = centre - 0.5F;
        auto& w = taps.weights[o];
        float sum = 0.0F;
        for (std::uint32_t i = lo; i < hi; ++i) {
            const float value = lanczos3((static_cast<float>(i) - position) / sratio);
            w.push_back(value);
            sum += value;
        }
        // Cutting the window at a border changes the sum of the weights. Dividing by it brings
        // them back to 1, so a flat colour keeps its value up to the edge.
        for (auto& value : w) value /= sum;
        taps.first[o] = lo;
    }
    return taps;
}

}  // namespace

// The colour bytes are copied as they stand, not blended with a background, so a transparent pixel
// shows its stored colour. `pixels` must hold four bytes per pixel.
RgbImage to_rgb(const files::RgbaImage& image) {
    RgbImage out{image.width, image.height, {}};
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    out.rgb.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        out.rgb[i * 3] = image.pixels[i * 4];
        out.rgb[i * 3 + 1] = image.pixels[i * 4 + 1];
        out.rgb[i * 3 + 2] = image.pixels[i * 4 + 2];
    }
    return out;
}

RgbImage resize_lanczos3(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
    if (width == image.width && height == image.height) return image;
    RgbImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
    // Vertical pass into floats, source width kept.
    const Taps vertical = axis_taps(image.height, height);
    // Starts at zero, as the rows are summed into it. Values stay unrounded and unclamped here,
    // because the horizontal weights may still cancel an overshoot.
    std::vector<float> middle(static_cast<std::size_t>(image.width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto& w = vertical.weights[y];
        float* row = &middle[static_cast<std::size_t>(y) * image.width * 3];
        for (std::size_t k = 0; k < w.size(); ++k) {
            const std::uint8_t* src = &image.rgb[static_cast<std::size_t>(vertical.first[y] + k) * image.width * 3];
            const float weight = w[k];
            for (std::size_t i = 0; i < static_cast<std::size_t>(image.width) * 3; ++i)
                row[i] += static_cast<float>(src[i]) * weight;
        }
    }
    // Horizontal pass, rounded to the nearest integer and clamped.
    const Taps horizontal = axis_taps(image.width, width);
    for (std::uint32_t y = 0; y < height; ++y) {
        const float* row = &middle[static_cast<std::size_t>(y) * image.width * 3];
        std::uint8_t* dst = &out.rgb[static_cast<std::size_t>(y) * width * 3];
        for (std::uint32_t x = 0; x < width; ++x) {
            float sum[3] = {0.0F, 0.0F, 0.0F};
            const auto& w = horizontal.weights[x];
            for (std::size_t k = 0; k < w.size(); ++k) {
                const float* p = row + static_cast<std::size_t>(horizontal.first[x] + k) * 3;
                sum[0] += p[0] * w[k];
                sum[1] += p[1] * w[k];
                sum[2] += p[2] * w[k];
            }
            for (int c = 0; c < 3; ++c)
                dst[x * 3 + c] = static_cast<std::uint8_t>(std::round(std::clamp(sum[c], 0.0F, 255.0F)));
        }
    }
    return out;
}

// For a positive ratio the product is at least s, so the loop ends once s passes num_crops.
// Example, ratio 1.5 and 16 crops: s = 4 gives 4 × 3 = 12, s = 5 gives 5 × 4 = 20, so the result
// is 4. With num_crops 0 the result is 0.
std::uint32_t crop_scale(float ratio, std::uint64_t num_crops) {
    std::uint32_t s = 1;
    while (static_cast<float>(s) * std::ceil(static_cast<float>(s) / ratio) <= static_cast<float>(num_crops)) ++s;
    return s - 1;
}

core::Result<RgbImage> hd_image(const files::RgbaImage& image, std::uint64_t num_crops) {
    if (image.width == 0 || image.height == 0) return core::fail("The image has no pixels");
    const RgbImage rgb = to_rgb(image);
    const std::uint32_t w0 = rgb.width, h0 = rgb.height;
    const float ratio = static_cast<float>(std::max(w0, h0)) / static_cast<float>(std::min(w0, h0));
    const std::uint32_t scale = crop_scale(ratio, num_crops);
    // Example, 1500 × 1000 with 16 crops: scale 4, new_w 1344, new_h 896, pad_h 1008 (2.67 tiles
    // rounded up to 3), and the picture starts at row 56.
    const std::uint32_t new_w = kTileSide * scale;
    const auto truncated = [](float v) {
        return static_cast<std::uint32_t>(std::clamp(std::trunc(v), 0.0F, 4294967295.0F));
    };
    const std::uint32_t new_h = truncated(static_cast<float>(new_w) / ratio);
    const RgbImage resized = resize_lanczos3(rgb, new_w, new_h);
    const std::uint32_t pad_h = truncated(std::ceil(static_cast<float>(new_h) / static_cast<float>(kTileSide)) *
                                          static_cast<float>(kTileSide));
    RgbImage canvas{new_w, pad_h, std::vector<std::uint8_t>(static_cast<std::size_t>(new_w) * pad_h * 3, 255)};
    // pad_h is new_h rounded up to whole tiles, so the subtraction does not wrap. An odd remainder
    // leaves the extra white row at the bottom.
    const std::uint32_t top = (pad_h - new_h) / 2;
    std::copy(resized.rgb.begin(), resized.rgb.end(),
              canvas.rgb.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(top) * new_w * 3));
    if (w0 >= h0) return canvas;
    // Portrait input: turn the canvas 90° clockwise, (x, y) → (pad_h − 1 − y, x).
    RgbImage rotated{pad_h, new_w, std::vector<std::uint8_t>(canvas.rgb.size())};
    for (std::uint32_t y = 0; y < pad_h; ++y) {
        for (std::uint32_t x = 0; x < new_w; ++x) {
            const std::uint8_t* src = &canvas.rgb[(static_cast<std::size_t>(y) * new_w + x) * 3];
            std::uint8_t* dst = &rotated.rgb[(static_cast<std::size_t>(x) * pad_h + (pad_h - 1 - y)) * 3];
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
    return rotated;
}

PixelInputs pixel_inputs(const RgbImage& hd, const std::array<float, 3>& mean, const std::array<float, 3>& std,
                         std::uint64_t num_crops) {
    constexpr std::size_t kPlane = std::size_t{kTileSide} * kTileSide;
    constexpr std::size_t kCrop = kPlane * 3;
    const std::size_t crops = static_cast<std::size_t>(num_crops) + 1;
    PixelInputs out;
    out.pixel_values.assign(crops * kCrop, 0.0F);
    out.pixel_shape = {1, static_cast<std::int64_t>(crops), 3, kTileSide, kTileSide};
    out.image_sizes = {hd.height, hd.width};
    // Entry 0 stays zero; entries 1… are the tiles, band by band, left to right.
    const std::uint32_t bands = (hd.height + kTileSide - 1) / kTileSide;
    const std::uint32_t columns = (hd.width + kTileSide - 1) / kTileSide;
    std::size_t entry = 1;
    for (std::uint32_t r = 0; r < bands; ++r) {
        for (std::uint32_t k = 0; k < columns; ++k, ++entry) {
            // A grid from hd_image with the same num_crops fits. For a larger one the tiles beyond
            // the last entry are dropped instead of being written past the buffer.
            if (entry >= crops) return out;
            float* crop = &out.pixel_values[entry * kCrop];
            const std::uint32_t y_end = std::min(kTileSide * r + kTileSide, hd.height);
            const std::uint32_t x_end = std::min(kTileSide * k + kTileSide, hd.width);
            for (std::uint32_t y = kTileSide * r; y < y_end; ++y) {
                for (std::uint32_t x = kTileSide * k; x < x_end; ++x) {
                    const std::uint8_t* p = &hd.rgb[(static_cast<std::size_t>(y) * hd.width + x) * 3];
                    // Each colour fills its own plane. Example, pixel (340, 5): tile column 1, at
                    // = 5 × 336 + 4 = 1684, and its green value lands at 112896 + 1684 within the
                    // crop.
                    const std::size_t at = static_cast<std::size_t>(y - kTileSide * r) * kTileSide + (x - kTileSide * k);
                    for (int c = 0; c < 3; ++c)
                        crop[c * kPlane + at] = (static_cast<float>(p[c]) / 255.0F - mean[c]) / std[c];
                }
            }
        }
    }
    return out;
}

// Works from the size of the finished HD image, in either orientation. Example, 1344 × 1008 with
// 16 crops: wc = 4, hc = 3, so 13 × 144 + 1 + 4 × 12 = 1921.
std::uint64_t image_token_count(std::uint32_t width, std::uint32_t height, std::uint64_t num_crops) {
    if (width == 0 || height == 0) return 0;
    const float ratio = static_cast<float>(std::max(width, height)) / static_cast<float>(std::min(width, height));
    const std::uint64_t wc = crop_scale(ratio, num_crops);
    const float tall = std::trunc(static_cast<float>(kTileSide * wc) / ratio);
    const auto hc = static_cast<std::uint64_t>(std::ceil(tall / static_cast<float>(kTileSide)));
    return (hc * wc + 1) * 144 + 1 + (hc + 1) * 12;
}

}  // namespace lumora::vision
