// The hardware check as the local-models page runs it: one full read of the machine (memory, processors, graphics
// adapters through DRM) and one feature comparison, each measured afresh since nothing is cached. The second
// figure reads a fake machine with an AMD adapter whose name is looked up near the end of a pci.ids database of
// the real one's size (about 1.3 MB), which is what a machine with a graphics card costs.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "hardware/feature_requirements.h"
#include "hardware/system_capabilities.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A machine with /proc copied from this one and one AMD adapter with 16 GiB.
fs::path fake_machine_with_adapter() {
    const fs::path root = fs::temp_directory_path() / fmt::format("lumora-hardware-bench-{}", ::getpid());
    for (const char* file : {"proc/meminfo", "proc/cpuinfo"}) {
        std::ifstream in(fs::path("/") / file);
        write(root / file, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    const fs::path device = root / "sys/class/drm/card0/device";
    write(device / "vendor", "0x1002\n");
    write(device / "device", "0x73bf\n");
    write(device / "uevent", "DRIVER=amdgpu\n");
    write(device / "mem_info_vram_total", "17163091968\n");
    std::string ids = "# fake pci.ids of the real one's size\n";
    for (int vendor = 0x0100; ids.size() < 1'300'000; ++vendor) {
        if (vendor == 0x1002) continue;
        ids += fmt::format("{:04x}  Vendor {}\n", vendor, vendor);
        for (int d = 0; d < 8; ++d) ids += fmt::format("\t{:04x}  Device {} of vendor {}\n", d, d, vendor);
    }
    ids += "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n";
    write(root / "usr/share/misc/pci.ids", ids);
    return root;
}

void BM_DetectSystemCapabilities(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lumora::hardware::detect_system_capabilities());
}
BENCHMARK(BM_DetectSystemCapabilities)->Unit(benchmark::kMillisecond);

void BM_DetectWithNamedAdapter(benchmark::State& state) {
    const fs::path root = fake_machine_with_adapter();
    for (auto _ : state) benchmark::DoNotOptimize(lumora::hardware::detect_system_capabilities(root));
    fs::remove_all(root);
}
BENCHMARK(BM_DetectWithNamedAdapter)->Unit(benchmark::kMillisecond);

void BM_CheckFeatureCapability(benchmark::State& state) {
    const auto machine = lumora::hardware::detect_system_capabilities();
    for (auto _ : state) benchmark::DoNotOptimize(lumora::hardware::check_feature("phi3_vision", machine));
}
BENCHMARK(BM_CheckFeatureCapability)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
