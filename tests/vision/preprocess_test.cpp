/*
 * Checks the arithmetic that turns a decoded picture into model input: scaling and padding to a
 * 336×336 tile, rotation of portraits, normalisation, and the Lanczos filter underneath. Black
 * pictures on the white canvas make positions exact, as the colour of a row or column tells
 * whether it is picture or padding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "vision/phi3_preprocess.h"

namespace {

using namespace lumora;
using namespace lumora::vision;

files::RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                       std::uint8_t a = 255) {
    files::RgbaImage image{w, h, {}};
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
    return image;
}

// Compares all three channels across the full width, so one stray pixel from a wrong offset fails
// the row.
bool row_is(const RgbImage& image, std::uint32_t y, std::uint8_t value) {
    for (std::uint32_t x = 0; x < image.width * 3; ++x)
        if (image.rgb[std::size_t{y} * image.width * 3 + x] != value) return false;
    return true;
}

// 1080 × 336 / 1920 = 189 rows, and (336 − 189) / 2 = 73.5 is cut to 73, leaving 74 white rows
// below. Testing both sides of each edge catches a shift of one row.
TEST(Preprocess, LandscapeIsCentredOnAWhiteCanvas) {
    const auto hd = hd_image(solid(1920, 1080, 0, 0, 0), 1).value();
    EXPECT_EQ(hd.width, 336u);
    EXPECT_EQ(hd.height, 336u);
    // 189 rows of picture from row 73; white above and below.
    EXPECT_TRUE(row_is(hd, 72, 255));
    EXPECT_TRUE(row_is(hd, 73, 0));
    EXPECT_TRUE(row_is(hd, 73 + 188, 0));
    EXPECT_TRUE(row_is(hd, 73 + 189, 255));
}

// A clockwise turn sends row y to column 335 − y. The picture's rows 73 to 261 therefore become
// columns 262 down to 74, and the checks sit just inside and just outside these.
TEST(Preprocess, PortraitIsTurnedClockwise) {
    const auto hd = hd_image(solid(1080, 1920, 0, 0, 0), 1).value();
    EXPECT_EQ(hd.width, 336u);
    EXPECT_EQ(hd.height, 336u);
    // The white band above the picture becomes the right-hand columns.
    auto pixel = [&](std::uint32_t x, std::uint32_t y) { return hd.rgb[(std::size_t{y} * hd.width + x) * 3]; };
    EXPECT_EQ(pixel(335 - 72, 100), 255);
    EXPECT_EQ(pixel(335 - 73, 100), 0);
    EXPECT_EQ(pixel(335 - 73 - 188, 100), 0);
    EXPECT_EQ(pixel(335 - 73 - 189, 100), 255);
}

// 10 × 336 / 1000 = 3.36 rows, cut to 3, starting at (336 − 3) / 2 = 166.
TEST(Preprocess, VeryWidePictureKeepsThreeRows) {
    const auto hd = hd_image(solid(1000, 10, 0, 0, 0), 1).value();
    EXPECT_TRUE(row_is(hd, 165, 255));
    EXPECT_TRUE(row_is(hd, 166, 0));
    EXPECT_TRUE(row_is(hd, 168, 0));
    EXPECT_TRUE(row_is(hd, 169, 255));
}

TEST(Preprocess, ExactTileIsCopiedAndAlphaIsDropped) {
    files::RgbaImage image = solid(336, 336, 10, 20, 30, 0);  // fully transparent: colours kept, not whitened
    // One odd pixel in the corner would be blended with its neighbours by a resampling step;
    // reading back exactly 77 and 10 shows that there was none.
    image.pixels[0] = 77;
    const auto hd = hd_image(image, 1).value();
    EXPECT_EQ(hd.rgb[0], 77);
    EXPECT_EQ(hd.rgb[3], 10);
    EXPECT_EQ(hd.rgb[4], 20);
}

TEST(Preprocess, PixelValuesHoldAZeroCropThenTheNormalisedTile) {
    const std::array<float, 3> mean{0.48145466F, 0.4578275F, 0.40821073F};
    const std::array<float, 3> stdev{0.26862954F, 0.26130258F, 0.27577711F};
    const auto hd = hd_image(solid(1920, 1080, 0, 0, 0), 1).value();
    const auto inputs = pixel_inputs(hd, mean, stdev, 1);
    EXPECT_EQ(inputs.pixel_shape, (std::array<std::int64_t, 5>{1, 2, 3, 336, 336}));
    EXPECT_EQ(inputs.image_sizes, (std::array<std::int64_t, 2>{336, 336}));
    // The first of the two crops takes 3 × 336 × 336 = 338688 floats, stored plane by plane, so
    // the tile's red plane starts at kCrop and its row 100 is 100 × 336 values further on.
    constexpr std::size_t kCrop = 3 * 336 * 336;
    for (std::size_t i = 0; i < kCrop; ++i) ASSERT_EQ(inputs.pixel_values[i], 0.0F);
    // Row 0 is white, row 100 black (red plane).
    EXPECT_NEAR(inputs.pixel_values[kCrop], (1.0F - 0.48145466F) / 0.26862954F, 1e-5);
    EXPECT_NEAR(inputs.pixel_values[kCrop + 100 * 336], -0.48145466F / 0.26862954F, 1e-5);
}

TEST(Preprocess, ImageTokenCountAndScale) {
    EXPECT_EQ(image_token_count(336, 336, 1), 313u);
    EXPECT_EQ(crop_scale(1.7777778F, 1), 1u);
    EXPECT_EQ(crop_scale(1.0F, 4), 2u);
    // A picture without pixels must give an error, as there is no aspect ratio to compute from it.
    EXPECT_FALSE(hd_image(files::RgbaImage{}, 1));
}

// Lanczos3 as a direct formula, for a one-column picture shrunk from 7 rows to 3.
TEST(Preprocess, LanczosMatchesTheDirectFormula) {
    const std::uint8_t column[7] = {0, 40, 90, 200, 255, 30, 120};
    RgbImage image{1, 7, {}};
    for (auto v : column) image.rgb.insert(image.rgb.end(), {v, v, v});
    const auto out = resize_lanczos3(image, 1, 3);
    auto kernel = [](double x) {
        // At zero the quotient would be 0 / 0, so the limit value of 1 is returned directly.
        auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t); };
        return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
    };
    const double ratio = 7.0 / 3.0;
    for (int o = 0; o < 3; ++o) {
        const double centre = (o + 0.5) * ratio;
        // The support widens with the shrink factor to 3 × 7/3 = 7 rows on each side. For the
        // first output row the centre is 1.17, so the window would run from −6 to 9 and is cut to
        // the seven real rows.
        const int lo = std::max(0, int(std::floor(centre - 3 * ratio)));
        const int hi = std::min(7, int(std::ceil(centre + 3 * ratio)));
        double sum = 0, weights = 0;
        for (int i = lo; i < hi; ++i) {
            const double w = kernel((i - (centre - 0.5)) / ratio);
            sum += w * column[i];
            // Cutting the window drops weights, so the sum is divided by those really used;
            // without this the edge rows would come out with the wrong brightness.
            weights += w;
        }
        // The kernel has negative lobes, so a result can overshoot the byte range and needs
        // clamping. The tolerance of one step below allows for different rounding on the way.
        const double expected = std::clamp(std::round(sum / weights), 0.0, 255.0);
        EXPECT_NEAR(out.rgb[o * 3], expected, 1.0) << o;
    }
}

}  // namespace
