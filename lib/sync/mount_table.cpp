/*
 * Reads the mount table line by line, decodes each mount point's path and keeps those below the
 * folder; paths are compared as text, so symbolic links in `root` are not resolved.
 */
#include "sync/mount_table.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace lumora::sync {

std::vector<fs::path> mount_points_below(const fs::path& root) {
    std::vector<fs::path> found;
    std::ifstream info("/proc/self/mountinfo");
    const auto top = root.lexically_normal();
    std::string line;
    while (std::getline(info, line)) {
        // "id parent major:minor root mount-point …": the fifth field, with " ", tab, "\n" and "\\" as octal escapes.
        std::istringstream fields(line);
        std::string field;
        int read = 0;
        while (read < 5 && fields >> field) ++read;
        if (read < 5) continue;
        std::string place;
        for (std::size_t i = 0; i < field.size(); ++i) {
            const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
            if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
                // Three octal digits make one byte: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
                // A backslash without three such digits after it is kept as it stands.
                place += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
                i += 3;
                continue;
            }
            place += field[i];
        }
        const auto mount = fs::path(place).lexically_normal();
        const auto relative = mount.lexically_relative(top);
        // "." is the root itself and a leading ".." lies outside it; an empty result means the two
        // paths cannot be related, as with a relative `root`.
        if (relative.empty() || relative == "." || *relative.begin() == "..") continue;
        found.push_back(mount);
    }
    std::sort(found.begin(), found.end());
    // Several mounts stacked on one place give a line each; `unique` drops only neighbours, hence
    // the sort before it.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace lumora::sync
