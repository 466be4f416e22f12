#include "hardware/feature_requirements.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/logger.h"

namespace lumora::hardware {

namespace {

constexpr std::string_view capabilities_log = "system_capabilities";

constexpr std::array<FeatureRequirements, 3> requirement_table = {{
    {"mobilenet", 2.0, 2, std::nullopt},
    {"phi3_vision", 8.0, 4, 4096},
    {"fastembed", 4.0, 2, std::nullopt},
}};

core::Json string_list(const std::vector<std::string>& items) {
    core::Json list = core::Json::array();
    for (const auto& item : items) list.push_back(item);
    return list;
}

}  // namespace

const core::json::Record<FeatureCheckResult>& json_record(core::json::Tag<FeatureCheckResult>) {
    using core::json::field;
    static const core::json::Record<FeatureCheckResult> record(
        "FeatureCheckResult", field("can_run", &FeatureCheckResult::can_run),
        field("warnings", &FeatureCheckResult::warnings),
        field("requirements_met", &FeatureCheckResult::requirements_met),
        field("missing_requirements", &FeatureCheckResult::missing_requirements));
    return record;
}

std::span<const FeatureRequirements> feature_requirements() { return requirement_table; }

core::Result<FeatureCheckResult> check_feature(std::string_view name, const SystemCapabilities& machine) {
    const FeatureRequirements* row = nullptr;
    for (const auto& candidate : requirement_table) {
        if (candidate.name == name) row = &candidate;
    }
    if (row == nullptr) return core::fail(fmt::format("Unknown feature: {}", name));

    FeatureCheckResult result;
    if (machine.total_ram_gb < row->min_ram_gb) {
        result.missing_requirements.push_back(fmt::format("RAM insuficiente: tu sistema tiene {:.1f} GB, se requieren {:.1f} GB",
                                                          machine.total_ram_gb, row->min_ram_gb));
    }
    if (machine.cpu_cores < row->min_cpu_cores) {
        result.missing_requirements.push_back(fmt::format("CPU cores insuficientes: tienes {} cores, se requieren {}",
                                                          machine.cpu_cores, row->min_cpu_cores));
    }
    if (!result.missing_requirements.empty()) return result;  // a warning would only distract from the shortfall
    if (row->recommended_vram_mb && machine.gpu_vram_mb && *machine.gpu_vram_mb < *row->recommended_vram_mb) {
        result.warnings.push_back(fmt::format("VRAM de GPU insuficiente: {} MB disponible, {} MB recomendado",
                                              *machine.gpu_vram_mb, *row->recommended_vram_mb));
    }
    result.can_run = true;
    result.requirements_met = true;
    return result;
}

SystemCapabilities get_hardware_capabilities(const std::filesystem::path& root) {
    log::info(capabilities_log, "Getting system hardware capabilities");
    SystemCapabilities caps = detect_system_capabilities(root);
    core::Json data = core::Json::object();
    data["total_ram_gb"] = caps.total_ram_gb;
    data["available_ram_gb"] = caps.available_ram_gb;
    data["cpu_cores"] = caps.cpu_cores;
    data["gpu_available"] = caps.gpu_available;
    data["platform"] = caps.platform;
    log::write("INFO", capabilities_log, "System capabilities detected", data);
    return caps;
}

core::Result<FeatureCheckResult> check_feature_capability(std::string_view name, const std::filesystem::path& root) {
    log::info(capabilities_log, fmt::format("Checking capability for feature: {}", name));
    const SystemCapabilities caps = detect_system_capabilities(root);
    auto result = check_feature(name, caps);
    if (!result) return result;
    if (!result->can_run) {
        core::Json data = core::Json::object();
        data["missing_requirements"] = string_list(result->missing_requirements);
        log::write("INFO", capabilities_log, fmt::format("Feature '{}' CANNOT run on this system", name), data);
    } else {
        core::Json data = core::Json::object();
        data["warnings"] = string_list(result->warnings);
        log::write("INFO", capabilities_log, fmt::format("Feature '{}' can run on this system", name), data);
    }
    return result;
}

std::vector<std::string> get_all_feature_requirements() {
    log::info(capabilities_log, "Getting all available features");
    std::vector<std::string> names;
    for (const auto& row : requirement_table) names.emplace_back(row.name);
    return names;
}

}  // namespace lumora::hardware
