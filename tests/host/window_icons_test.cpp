// The built-in icon set: every size the window offers is a PNG of that size, and the default is 32 × 32.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/desktop/window_icons.h"

namespace {

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

TEST(WindowIcons, EverySizeIsAPngOfThatSize) {
    std::vector<int> sizes;
    for (const auto& icon : lumora::host::window_icon_pngs()) {
        SCOPED_TRACE(icon.size);
        sizes.push_back(icon.size);
        ASSERT_GT(icon.bytes.size(), 33u);
        EXPECT_EQ(icon.bytes.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(icon.bytes.substr(12, 4), "IHDR");
        EXPECT_EQ(big_endian(icon.bytes, 16), static_cast<std::uint32_t>(icon.size));  // width
        EXPECT_EQ(big_endian(icon.bytes, 20), static_cast<std::uint32_t>(icon.size));  // height
        EXPECT_EQ(icon.bytes.substr(icon.bytes.size() - 8, 4), "IEND");
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
    EXPECT_EQ(lumora::host::default_window_icon().size, 32);
}

}  // namespace
