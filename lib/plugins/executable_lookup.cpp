/*
 * Splits the search path at its colons and tests one candidate per folder against the file system,
 * stopping at the first match.
 */
#include "plugins/executable_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace lumora::plugins {

std::optional<std::filesystem::path> find_executable_on_path(std::string_view program, std::string_view path_value) {
    if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    // Equality admits the empty entry after a trailing colon, which is then skipped.
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(':', start);
        if (end == std::string_view::npos) end = path_value.size();
        const std::string_view folder = path_value.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        std::filesystem::path candidate = std::filesystem::path(std::string(folder)) / std::string(program);
        struct stat info{};
        // stat follows links, so a link to a program counts. Folders are ruled out here because
        // they can pass the X_OK test too.
        if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::access(candidate.c_str(), X_OK) != 0) continue;
        return candidate;
    }
    return std::nullopt;
}

}  // namespace lumora::plugins
