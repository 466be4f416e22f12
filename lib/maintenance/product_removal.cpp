#include "maintenance/product_removal.h"

#include <system_error>

#include <fmt/format.h>

namespace lumora::maintenance {

namespace {

// True when `ancestor` is `path` or one of its parents (both already resolved).
bool contains(const std::filesystem::path& ancestor, const std::filesystem::path& path) {
    auto p = path.begin();
    for (auto a = ancestor.begin(); a != ancestor.end(); ++a, ++p) {
        if (a->empty()) continue;
        if (p == path.end() || *p != *a) return false;
    }
    return true;
}

}  // namespace

core::Result<void> remove_product_folder(const std::filesystem::path& product_dir,
                                         const std::optional<std::filesystem::path>& home) {
    if (!product_dir.is_absolute())
        return core::fail(RemovalError::Refused, fmt::format("Refused to remove {}: not an absolute path",
                                                             product_dir.string()));
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(product_dir, ec))) return {};
    const auto resolved = std::filesystem::weakly_canonical(product_dir, ec);
    if (ec) return core::fail(RemovalError::Failed, fmt::format("Cannot resolve {}: {}", product_dir.string(), ec.message()));
    bool refused = resolved == resolved.root_path();
    if (home && !home->empty()) {
        const auto home_resolved = std::filesystem::weakly_canonical(*home, ec);
        if (!ec && contains(resolved, home_resolved)) refused = true;
    }
    if (refused)
        return core::fail(RemovalError::Refused,
                          fmt::format("Refused to remove {}: it holds the home folder or the whole disk", resolved.string()));
    // The folder itself may be a link: only the link goes, never the folder it names.
    std::filesystem::remove_all(product_dir, ec);
    if (ec) return core::fail(RemovalError::Failed, fmt::format("Failed to remove {}: {}", product_dir.string(), ec.message()));
    return {};
}

}  // namespace lumora::maintenance
