#include "hardware/system_capabilities.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace lumora::hardware {

namespace {

namespace fs = std::filesystem;

// Files under /proc and /sys are small; anything longer is not what we expect.
constexpr std::size_t max_small_file = 1 << 20;

fs::path under(const fs::path& root, std::string_view absolute) { return root / fs::path(absolute).relative_path(); }

std::optional<std::string> read_small(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() < max_small_file && in.read(buffer, sizeof buffer).gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text, int base = 10) {
    text = trim(text);
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// "MemTotal:       24682116 kB" → bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key) {
    for (std::string_view line : lines_of(meminfo)) {
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
        std::string_view rest = trim(line.substr(key.size() + 1));
        std::uint64_t unit = 1;
        if (rest.ends_with("kB")) {
            unit = 1024;
            rest = trim(rest.substr(0, rest.size() - 2));
        }
        auto value = parse_unsigned<std::uint64_t>(rest);
        if (!value) return std::nullopt;
        return *value * unit;
    }
    return std::nullopt;
}

std::uint32_t processors_in_cpuinfo(std::string_view cpuinfo) {
    std::uint32_t count = 0;
    for (std::string_view line : lines_of(cpuinfo)) {
        if (!line.starts_with("processor")) continue;
        std::string_view rest = trim(line.substr(9));
        if (rest.starts_with(':')) ++count;
    }
    return count;
}

// "0-3,6,8-9" → 7.
std::uint32_t processors_in_list(std::string_view list) {
    std::uint32_t count = 0;
    list = trim(list);
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        const auto dash = item.find('-');
        auto first = parse_unsigned<std::uint32_t>(item.substr(0, dash));
        auto last = dash == std::string_view::npos ? first : parse_unsigned<std::uint32_t>(item.substr(dash + 1));
        if (!first || !last || *last < *first) return 0;
        count += *last - *first + 1;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return count;
}

// "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]" from the pci.ids database,
// or nothing when it is not installed or does not know the ids.
std::optional<std::string> pci_name(const fs::path& root, std::uint32_t vendor, std::uint32_t device) {
    const std::string vendor_id = fmt::format("{:04x}", vendor);
    const std::string device_id = fmt::format("{:04x}", device);
    for (std::string_view file : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        std::ifstream in(under(root, file));
        if (!in) continue;
        std::string line;
        std::optional<std::string> vendor_name;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (!vendor_name) {
                if (line.size() > 6 && line.compare(0, 4, vendor_id) == 0 && line[4] == ' ')
                    vendor_name = std::string(trim(std::string_view(line).substr(4)));
                continue;
            }
            if (line[0] != '\t') break;  // the next vendor: the device is not listed
            if (line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device_id) == 0 && line[5] == ' ')
                return fmt::format("{} {}", *vendor_name, trim(std::string_view(line).substr(5)));
        }
        if (vendor_name) return fmt::format("{} Device {}", *vendor_name, device_id);
    }
    return std::nullopt;
}

std::string vendor_label(std::uint32_t vendor) {
    switch (vendor) {
        case 0x1002: return "AMD";
        case 0x10de: return "NVIDIA";
        case 0x8086: return "Intel";
        default: return "GPU";
    }
}

struct Adapter {
    std::string name;
    std::optional<std::uint64_t> vram_mb;
};

std::optional<Adapter> read_adapter(const fs::path& root, const fs::path& device) {
    std::string driver;
    if (auto uevent = read_small(device / "uevent")) {
        for (std::string_view line : lines_of(*uevent)) {
            if (line.starts_with("DRIVER=")) driver = std::string(trim(line.substr(7)));
        }
    }
    auto vendor_text = read_small(device / "vendor");
    auto device_text = read_small(device / "device");
    auto vendor = vendor_text ? parse_unsigned<std::uint32_t>(*vendor_text, 16) : std::nullopt;
    auto product = device_text ? parse_unsigned<std::uint32_t>(*device_text, 16) : std::nullopt;
    Adapter adapter;
    if (vendor && product) {
        auto named = pci_name(root, *vendor, *product);
        adapter.name = named ? *named : fmt::format("{} [{:04x}:{:04x}]", vendor_label(*vendor), *vendor, *product);
    } else if (!driver.empty()) {
        adapter.name = driver;  // a platform device (an SoC's GPU): its driver is the best name there is
    } else {
        return std::nullopt;
    }
    if (auto vram = read_small(device / "mem_info_vram_total")) {
        if (auto bytes = parse_unsigned<std::uint64_t>(*vram)) adapter.vram_mb = *bytes >> 20;
    }
    return adapter;
}

// The adapters behind /sys/class/drm/cardN, in card order (connectors such as card0-HDMI-A-1 are skipped).
std::vector<Adapter> graphics_adapters(const fs::path& root) {
    std::vector<std::pair<std::uint32_t, fs::path>> cards;
    std::error_code ec;
    for (fs::directory_iterator it(under(root, "/sys/class/drm"), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("card")) continue;
        if (auto number = parse_unsigned<std::uint32_t>(std::string_view(name).substr(4)))
            cards.emplace_back(*number, it->path() / "device");
    }
    std::sort(cards.begin(), cards.end());
    std::vector<Adapter> adapters;
    for (const auto& [number, device] : cards) {
        if (auto adapter = read_adapter(root, device)) adapters.push_back(std::move(*adapter));
    }
    return adapters;
}

}  // namespace

const core::json::Record<SystemCapabilities>& json_record(core::json::Tag<SystemCapabilities>) {
    using core::json::field;
    static const core::json::Record<SystemCapabilities> record(
        "SystemCapabilities", field("total_ram_gb", &SystemCapabilities::total_ram_gb),
        field("available_ram_gb", &SystemCapabilities::available_ram_gb),
        field("cpu_cores", &SystemCapabilities::cpu_cores), field("gpu_available", &SystemCapabilities::gpu_available),
        field("gpu_name", &SystemCapabilities::gpu_name), field("gpu_vram_mb", &SystemCapabilities::gpu_vram_mb),
        field("platform", &SystemCapabilities::platform));
    return record;
}

SystemCapabilities detect_system_capabilities(const fs::path& root) {
    SystemCapabilities caps;
    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    if (auto meminfo = read_small(under(root, "/proc/meminfo"))) {
        caps.total_ram_gb = static_cast<double>(meminfo_bytes(*meminfo, "MemTotal").value_or(0)) / gib;
        auto available = meminfo_bytes(*meminfo, "MemAvailable");
        if (!available) available = meminfo_bytes(*meminfo, "MemFree");  // kernels before 3.14
        caps.available_ram_gb = static_cast<double>(available.value_or(0)) / gib;
    }
    if (auto cpuinfo = read_small(under(root, "/proc/cpuinfo"))) caps.cpu_cores = processors_in_cpuinfo(*cpuinfo);
    if (caps.cpu_cores == 0) {
        if (auto online = read_small(under(root, "/sys/devices/system/cpu/online")))
            caps.cpu_cores = processors_in_list(*online);
    }
    if (caps.cpu_cores == 0 && root == fs::path("/")) {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        caps.cpu_cores = online > 0 ? static_cast<std::uint32_t>(online) : std::thread::hardware_concurrency();
    }
    // With several adapters the last one is reported, its name and memory together.
    auto adapters = graphics_adapters(root);
    if (!adapters.empty()) {
        caps.gpu_available = true;
        caps.gpu_name = adapters.back().name;
        caps.gpu_vram_mb = adapters.back().vram_mb;
    }
    return caps;
}

}  // namespace lumora::hardware
