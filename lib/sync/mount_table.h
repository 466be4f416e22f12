// The system's mount table (/proc/self/mountinfo) as the folders need it: which places below a folder are mount
// points now.
//
// Thread-safety: stateless.
#pragma once

#include <filesystem>
#include <vector>

namespace lumora::sync {

// The mount points strictly below `root` (from /proc/self/mountinfo), sorted; none when it cannot be read.
std::vector<std::filesystem::path> mount_points_below(const std::filesystem::path& root);

}  // namespace lumora::sync
