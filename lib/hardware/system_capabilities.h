// What the machine offers the local models: total and available memory (/proc/meminfo), logical processors
// (/proc/cpuinfo, else /sys/devices/system/cpu/online), and the graphics adapter found through DRM
// (/sys/class/drm/card*/device: its PCI ids named from the pci.ids database when installed, its memory where the
// driver publishes it, as amdgpu's mem_info_vram_total does). Nothing is cached: every call reads the machine
// afresh. Whatever cannot be read is reported as absent, zero or false; detection never fails.
//
// All paths are read below a root folder, "/" for the real machine; tests pass a folder holding a fake /proc
// and /sys.
//
// Thread-safety: pure functions over the file system, safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace lumora::hardware {

struct SystemCapabilities {
    double total_ram_gb = 0;      // bytes ÷ 2^30, not rounded
    double available_ram_gb = 0;  // bytes ÷ 2^30, not rounded
    std::uint32_t cpu_cores = 0;  // logical processors
    bool gpu_available = false;   // a graphics adapter was found
    std::optional<std::string> gpu_name;
    std::optional<std::uint64_t> gpu_vram_mb;  // adapter memory ÷ 2^20, truncated
    std::string platform = "linux";
};
const core::json::Record<SystemCapabilities>& json_record(core::json::Tag<SystemCapabilities>);

SystemCapabilities detect_system_capabilities(const std::filesystem::path& root = "/");

}  // namespace lumora::hardware
