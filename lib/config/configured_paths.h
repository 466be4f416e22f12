// ConfiguredPaths: the configured folders and single files as the path rule reads them — a copy that every writer
// of the configuration publishes when it puts a configuration in force, under the configuration lock. A check on
// any thread (the window's included) reads it without waiting for that lock, and never sees an older list than the
// last configuration put in force: a folder added is allowed, and one removed refused, as soon as its command ends.
//
// Thread-safety: publish and current may be called from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "config/app_config.h"

namespace lumora::config {

class ConfiguredPaths {
public:
    ConfiguredPaths() = default;
    explicit ConfiguredPaths(const AppConfig& config) { publish(config); }

    // The folders' and single files' paths of `config` replace the published ones (empty paths are left out).
    void publish(const AppConfig& config);

    std::vector<std::filesystem::path> current() const;

private:
    mutable std::mutex lock_;
    std::vector<std::filesystem::path> paths_;  // guarded by `lock_`
};

}  // namespace lumora::config
