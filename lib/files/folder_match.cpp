/*
 * Turns a folder path into the text range that holds the paths below it.
 */
#include "files/folder_match.h"

namespace lumora::files {

std::string trim_trailing_slashes(std::string_view folder) {
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    return std::string(folder);
}

std::pair<std::string, std::string> under_folder_bounds(std::string_view folder) {
    const std::string base = trim_trailing_slashes(folder);
    // For "/" the base is empty, giving "/" and "0", which covers every absolute path.
    return {base + "/", base + "0"};
}

}  // namespace lumora::files
