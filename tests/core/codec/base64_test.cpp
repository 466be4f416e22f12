#include "core/codec/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codec/codec_error.h"

namespace {

using core::Base64Variant;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesTheRfcVectorsInEveryVariant) {
    struct Case {
        std::string input;
        std::string padded;
    };
    // RFC 4648 section 10; these inputs use no "+" or "/", so the URL-safe forms only differ in padding.
    const Case cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::string unpadded = c.padded.substr(0, c.padded.find('='));
        EXPECT_EQ(core::base64_encode(c.input), c.padded);
        EXPECT_EQ(core::base64_encode(c.input, Base64Variant::UrlSafe), c.padded);
        EXPECT_EQ(core::base64_encode(c.input, Base64Variant::StandardNoPad), unpadded);
        EXPECT_EQ(core::base64_encode(c.input, Base64Variant::UrlSafeNoPad), unpadded);
        auto decoded = core::base64_decode(c.padded);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(*decoded, bytes_of(c.input));
    }
}

TEST(Base64, AlphabetsDifferInTheLastTwoSymbols) {
    const std::vector<std::uint8_t> bytes = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(core::base64_encode(bytes), "+/+/");
    EXPECT_EQ(core::base64_encode(bytes, Base64Variant::UrlSafe), "-_-_");
    const std::vector<std::uint8_t> two = {0xFB, 0xFF};
    EXPECT_EQ(core::base64_encode(two, Base64Variant::Standard), "+/8=");
    EXPECT_EQ(core::base64_encode(two, Base64Variant::UrlSafeNoPad), "-_8");
}

TEST(Base64, EveryVariantRoundTripsEveryByteAndLength) {
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(255 - i);
    for (auto variant : {Base64Variant::Standard, Base64Variant::StandardNoPad, Base64Variant::UrlSafe,
                         Base64Variant::UrlSafeNoPad}) {
        for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(variant)) + "/" + std::to_string(length));
            std::vector<std::uint8_t> input(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
            auto decoded = core::base64_decode(core::base64_encode(input, variant), variant);
            ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
            EXPECT_EQ(*decoded, input);
        }
    }
}

TEST(Base64, DecodeRejectsMalformedText) {
    struct Case {
        std::string text;
        Base64Variant variant;
        std::string message;
    };
    const Case cases[] = {
        {"Zm9v YmFy", Base64Variant::Standard, "Invalid symbol 32, offset 4."},
        {"Zm9v\n", Base64Variant::Standard, "Invalid symbol 10, offset 4."},
        {"-_8=", Base64Variant::Standard, "Invalid symbol 45, offset 0."},
        {"+/8=", Base64Variant::UrlSafe, "Invalid symbol 43, offset 0."},
        {"Zg==Zg==", Base64Variant::Standard, "Invalid symbol 61, offset 2."},
        {"Z", Base64Variant::StandardNoPad, "Invalid input length: 1"},
        {"Zm9vY", Base64Variant::StandardNoPad, "Invalid input length: 5"},
        {"Zg", Base64Variant::Standard, "Invalid padding"},
        {"Zg=", Base64Variant::Standard, "Invalid padding"},
        {"Zm8==", Base64Variant::Standard, "Invalid padding"},
        {"Zm9v====", Base64Variant::Standard, "Invalid padding"},
        {"Zg==", Base64Variant::StandardNoPad, "Invalid padding"},
        {"Zm8=", Base64Variant::UrlSafeNoPad, "Invalid padding"},
        {"Zh==", Base64Variant::Standard, "Invalid last symbol 104, offset 1."},
        {"Zm9=", Base64Variant::Standard, "Invalid last symbol 57, offset 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = core::base64_decode(c.text, c.variant);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_TRUE(decoded.error().is(core::CodecError::InvalidBase64));
        EXPECT_EQ(decoded.error().message(), c.message);
    }
}

}  // namespace
