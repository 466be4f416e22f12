// The program's icon set as PNG files built into the executable: the window's icon list (every size, so the
// desktop picks the one it needs; 32 × 32 by default) and the tray's picture. No window system is needed to read
// them.
//
// Thread-safety: immutable data, readable from any thread.
#pragma once

#include <span>
#include <string_view>

namespace lumora::host {

struct IconPng {
    int size;                // width and height in pixels
    std::string_view bytes;  // the PNG file
};

// The icon set, smallest first: 16, 32, 48, 64, 128 and 256 pixels.
std::span<const IconPng> window_icon_pngs();

// The 32 × 32 icon.
const IconPng& default_window_icon();

}  // namespace lumora::host
