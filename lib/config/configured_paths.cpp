#include "config/configured_paths.h"

namespace lumora::config {

void ConfiguredPaths::publish(const AppConfig& config) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(config.folders.size() + config.individual_files.size());
    for (const auto& folder : config.folders)
        if (!folder.path.empty()) paths.emplace_back(folder.path);
    for (const auto& file : config.individual_files)
        if (!file.empty()) paths.emplace_back(file);
    std::lock_guard guard(lock_);
    paths_ = std::move(paths);
}

std::vector<std::filesystem::path> ConfiguredPaths::current() const {
    std::lock_guard guard(lock_);
    return paths_;
}

}  // namespace lumora::config
