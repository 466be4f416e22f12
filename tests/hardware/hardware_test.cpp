// Hardware detection from a fake /proc and /sys root, the requirement table, and one run on the real machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "hardware/feature_requirements.h"
#include "hardware/system_capabilities.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora::hardware;

// Writes small text files under a temporary root, has the detector read them as if they were the
// system's own, and compares the resulting capabilities with figures worked out by hand. The
// fixture's helpers must write before detect() runs, since detection sees just what is on disk at
// that moment. The requirement checks skip the files and take capabilities built in memory, so
// RAM, cores and graphics memory vary independently. The last test uses the real system, where
// only relations between values can be asserted.
constexpr const char* meminfo_8g = "MemTotal:        8044316 kB\nMemFree:          512000 kB\nMemAvailable:    4022158 kB\n";

class FakeMachine : public ::testing::Test {
protected:
    void put(const std::string& relative, const std::string& content) {
        // A failed ASSERT leaves this helper alone, not the calling test: the test is marked
        // failed but runs on with the file missing.
        ASSERT_TRUE(testing_support::write_file(root.path() / relative, content));
    }
    // Writes one blank-line-separated block per processor, numbered from 0, so cpus(6) gives
    // processors 0 to 5.
    void cpus(int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "processor\t: " + std::to_string(i) + "\nmodel name\t: Test CPU\n\n";
        put("proc/cpuinfo", text);
    }
    // Calling it again with the same name replaces the ids and driver, but a memory size written
    // earlier stays, because nothing here deletes that file.
    void card(const std::string& name, const std::string& vendor, const std::string& device, const std::string& driver,
              std::optional<std::string> vram = std::nullopt) {
        const std::string base = "sys/class/drm/" + name + "/device/";
        put(base + "vendor", vendor + "\n");
        put(base + "device", device + "\n");
        put(base + "uevent", "DRIVER=" + driver + "\nPCI_CLASS=30000\n");
        // Without a size the file is not created at all, which is how an adapter that publishes
        // none is represented.
        if (vram) put(base + "mem_info_vram_total", *vram + "\n");
    }
    SystemCapabilities detect() { return detect_system_capabilities(root.path()); }

    // GoogleTest builds a new fixture for each test, so files written by one test do not reach
    // another.
    testing_support::TempDir root{"fake-machine"};
};

TEST_F(FakeMachine, MemoryAndProcessorsComeFromProc) {
    put("proc/meminfo", meminfo_8g);
    cpus(6);
    const auto caps = detect();
    // The kB figure times 1024 gives bytes, and dividing by 2^30 gives about 7.67, so the result
    // is in binary gigabytes and unrounded.
    EXPECT_DOUBLE_EQ(caps.total_ram_gb, 8044316.0 * 1024 / 1073741824.0);
    EXPECT_DOUBLE_EQ(caps.available_ram_gb, 4022158.0 * 1024 / 1073741824.0);
    EXPECT_EQ(caps.cpu_cores, 6u);
    EXPECT_FALSE(caps.gpu_available);
    // The expected text is parsed and dumped again so that both sides print their doubles the same
    // way. Absent graphics values must appear as null, not be left out.
    EXPECT_EQ(core::json::record_to_json(caps).dump(),
              core::Json::parse(R"({"total_ram_gb":)" + core::Json(caps.total_ram_gb).dump() +
                                R"(,"available_ram_gb":)" + core::Json(caps.available_ram_gb).dump() +
                                R"(,"cpu_cores":6,"gpu_available":false,"gpu_name":null,"gpu_vram_mb":null,"platform":"linux"})")
                  .dump());
}

TEST_F(FakeMachine, FallbacksWhenTheUsualLinesAreMissing) {
    // No MemAvailable (old kernels): the free memory. No processor lines: the online list of sysfs.
    put("proc/meminfo", "MemTotal: 2097152 kB\nMemFree: 1048576 kB\n");
    put("proc/cpuinfo", "Hardware\t: some board\n");
    put("sys/devices/system/cpu/online", "0-3,6,8-9\n");
    const auto caps = detect();
    EXPECT_DOUBLE_EQ(caps.total_ram_gb, 2.0);
    EXPECT_DOUBLE_EQ(caps.available_ram_gb, 1.0);
    // The ranges are inclusive: 0-3 gives 4, 6 gives 1 and 8-9 gives 2, which makes 7.
    EXPECT_EQ(caps.cpu_cores, 7u);

    // Nothing readable at all: zeros, never a failure.
    testing_support::TempDir empty{"empty-machine"};
    const auto nothing = detect_system_capabilities(empty.path());
    EXPECT_EQ(nothing.total_ram_gb, 0.0);
    EXPECT_EQ(nothing.cpu_cores, 0u);
    EXPECT_FALSE(nothing.gpu_available);
}

TEST_F(FakeMachine, GraphicsAdaptersThroughDrm) {
    // Vendors start at the margin, devices after one tab and subsystems after two. The subsystem
    // line under 73bf must not replace the device's name.
    put("usr/share/misc/pci.ids",
        "# pci.ids excerpt\n"
        "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
        "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
        "\t\t1002 0e3a  Radeon RX 6900 XT\n"
        "8086  Intel Corporation\n"
        "\t4680  AlderLake-S GT1\n");
    card("card0", "0x8086", "0x4680", "i915");
    put("sys/class/drm/card0-HDMI-A-1/status", "connected\n");  // a connector, not an adapter
    card("card1", "0x1002", "0x73bf", "amdgpu", "4293918720");
    auto caps = detect();
    EXPECT_TRUE(caps.gpu_available);
    // With two adapters present the result describes card1, the later one, and not the Intel
    // card0.
    EXPECT_EQ(caps.gpu_name, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
    // 4293918720 bytes / 1048576 = 4095 MB.
    EXPECT_EQ(caps.gpu_vram_mb, 4095u);

    // The last adapter's memory goes with its own name: one without a published size reports none.
    card("card2", "0x10de", "0x2684", "nvidia");
    caps = detect();
    EXPECT_EQ(caps.gpu_name, "NVIDIA [10de:2684]");  // not in the database excerpt
    EXPECT_EQ(caps.gpu_vram_mb, std::nullopt);

    // Known vendor, unknown device; and no database at all.
    card("card2", "0x1002", "0x1234", "amdgpu");
    // The database still supplies the vendor's long name, and the id without its 0x stands in for
    // the device.
    EXPECT_EQ(detect().gpu_name, "Advanced Micro Devices, Inc. [AMD/ATI] Device 1234");
    fs::remove(root.path() / "usr/share/misc/pci.ids");
    // detect() reads the root afresh, so removing the database shows at once: a short vendor name
    // and both ids remain.
    EXPECT_EQ(detect().gpu_name, "AMD [1002:1234]");
}

TEST(FeatureRequirements, TheTableAgainstMachines) {
    // An empty vram means no graphics adapter at all, which is different from one with too little
    // memory.
    auto machine = [](double ram, std::uint32_t cores, std::optional<std::uint64_t> vram) {
        SystemCapabilities caps;
        caps.total_ram_gb = ram;
        // Lower than the 4.0 GB fastembed needs, so comparing it would make passing rows fail.
        caps.available_ram_gb = 0.5;  // never compared
        caps.cpu_cores = cores;
        caps.gpu_available = vram.has_value();
        caps.gpu_vram_mb = vram;
        return caps;
    };
    struct Case {
        const char* name;
        const char* feature;
        SystemCapabilities caps;
        bool can_run;
        std::vector<std::string> missing;
        std::vector<std::string> warnings;
    };
    // Too little RAM or too few cores blocks a feature, while too little graphics memory just
    // warns. Minimums are inclusive, as 8.0 GB and 4096 MB pass. The row with 4 GB of RAM and 1024
    // MB of graphics memory expects no warning, so a blocked feature reports its missing
    // requirements alone.
    const Case cases[] = {
        {"7.9 GB", "phi3_vision", machine(7.9, 8, std::nullopt), false,
         {"RAM insuficiente: tu sistema tiene 7.9 GB, se requieren 8.0 GB"}, {}},
        {"exactly 8 GB", "phi3_vision", machine(8.0, 4, std::nullopt), true, {}, {}},
        {"three cores", "phi3_vision", machine(16, 3, std::nullopt), false,
         {"CPU cores insuficientes: tienes 3 cores, se requieren 4"}, {}},
        {"three cores, small feature", "mobilenet", machine(16, 3, std::nullopt), true, {}, {}},
        {"three cores, embeddings", "fastembed", machine(16, 3, std::nullopt), true, {}, {}},
        {"2 GB of graphics memory", "phi3_vision", machine(16, 8, 2048), true, {},
         {"VRAM de GPU insuficiente: 2048 MB disponible, 4096 MB recomendado"}},
        {"4 GB of graphics memory", "phi3_vision", machine(16, 8, 4096), true, {}, {}},
        {"memory and graphics short", "phi3_vision", machine(4, 8, 1024), false,
         {"RAM insuficiente: tu sistema tiene 4.0 GB, se requieren 8.0 GB"}, {}},
        {"both short", "fastembed", machine(1.5, 1, std::nullopt), false,
         {"RAM insuficiente: tu sistema tiene 1.5 GB, se requieren 4.0 GB",
          "CPU cores insuficientes: tienes 1 cores, se requieren 2"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = check_feature(c.feature, c.caps);
        // The result is dereferenced below, so an error has to stop the test here.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->can_run, c.can_run);
        EXPECT_EQ(result->requirements_met, c.can_run);
        EXPECT_EQ(result->missing_requirements, c.missing);
        EXPECT_EQ(result->warnings, c.warnings);
    }
    // Feature names are case-sensitive. The machine is generous so that its resources cannot be
    // the cause of the failure.
    auto unknown = check_feature("MobileNet", machine(64, 64, std::nullopt));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Unknown feature: MobileNet");
    EXPECT_EQ(get_all_feature_requirements(), (std::vector<std::string>{"mobilenet", "phi3_vision", "fastembed"}));

    auto json = core::json::record_to_json(*check_feature("phi3_vision", machine(16, 8, 2048)));
    // Comparing the dumped text also fixes the order of the keys, which is not alphabetical.
    EXPECT_EQ(json.dump(), R"({"can_run":true,"warnings":["VRAM de GPU insuficiente: 2048 MB disponible, 4096 MB recomendado"],)"
                           R"("requirements_met":true,"missing_requirements":[]})");
}

// Needs a Linux system with a readable /proc, as unreadable sources would give zeros and fail the
// first check.
TEST(RealMachine, ReadsThisComputer) {
    const auto caps = get_hardware_capabilities();
    EXPECT_GT(caps.total_ram_gb, 0.0);
    EXPECT_LE(caps.available_ram_gb, caps.total_ram_gb);
    EXPECT_GE(caps.cpu_cores, 1u);
    EXPECT_EQ(caps.platform, "linux");
    // Holds with or without an adapter: a name is present exactly when one was found.
    EXPECT_EQ(caps.gpu_available, caps.gpu_name.has_value());
    EXPECT_TRUE(check_feature_capability("mobilenet").has_value());
}

}  // namespace
