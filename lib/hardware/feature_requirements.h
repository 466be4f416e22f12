// The built-in requirements of the three local features (MobileNet image captions, the local vision-language
// model, the text embeddings) and their comparison with the machine, worded in Spanish for the user: blocking
// shortfalls of memory or processors, and a non-blocking warning when the graphics memory is under the
// recommendation. The table is fixed in the program.
//
// Log module "system_capabilities". Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/record.h"
#include "hardware/system_capabilities.h"

namespace lumora::hardware {

struct FeatureRequirements {
    std::string_view name;
    double min_ram_gb = 0;  // compared with the total memory
    std::uint32_t min_cpu_cores = 0;
    std::optional<std::uint64_t> recommended_vram_mb;
};

struct FeatureCheckResult {
    bool can_run = false;
    std::vector<std::string> warnings;  // empty when the feature cannot run
    bool requirements_met = false;      // equal to `can_run`
    std::vector<std::string> missing_requirements;
};
const core::json::Record<FeatureCheckResult>& json_record(core::json::Tag<FeatureCheckResult>);

// "mobilenet", "phi3_vision", "fastembed", in this order.
std::span<const FeatureRequirements> feature_requirements();

// The comparison for the feature named exactly `name`; "Unknown feature: {}" for any other name.
core::Result<FeatureCheckResult> check_feature(std::string_view name, const SystemCapabilities& machine);

// The three commands' work, with their log lines; `root` as for detect_system_capabilities.
SystemCapabilities get_hardware_capabilities(const std::filesystem::path& root = "/");
core::Result<FeatureCheckResult> check_feature_capability(std::string_view name, const std::filesystem::path& root = "/");
std::vector<std::string> get_all_feature_requirements();

}  // namespace lumora::hardware
