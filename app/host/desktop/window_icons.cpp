#include "host/desktop/window_icons.h"

extern "C" {
extern const char lumora_icon_16_start[], lumora_icon_16_end[];
extern const char lumora_icon_32_start[], lumora_icon_32_end[];
extern const char lumora_icon_48_start[], lumora_icon_48_end[];
extern const char lumora_icon_64_start[], lumora_icon_64_end[];
extern const char lumora_icon_128_start[], lumora_icon_128_end[];
extern const char lumora_icon_256_start[], lumora_icon_256_end[];
}

namespace lumora::host {

namespace {

const IconPng kIcons[] = {
    {16, {lumora_icon_16_start, static_cast<std::size_t>(lumora_icon_16_end - lumora_icon_16_start)}},
    {32, {lumora_icon_32_start, static_cast<std::size_t>(lumora_icon_32_end - lumora_icon_32_start)}},
    {48, {lumora_icon_48_start, static_cast<std::size_t>(lumora_icon_48_end - lumora_icon_48_start)}},
    {64, {lumora_icon_64_start, static_cast<std::size_t>(lumora_icon_64_end - lumora_icon_64_start)}},
    {128, {lumora_icon_128_start, static_cast<std::size_t>(lumora_icon_128_end - lumora_icon_128_start)}},
    {256, {lumora_icon_256_start, static_cast<std::size_t>(lumora_icon_256_end - lumora_icon_256_start)}},
};

}  // namespace

std::span<const IconPng> window_icon_pngs() { return kIcons; }

const IconPng& default_window_icon() { return kIcons[1]; }

}  // namespace lumora::host
