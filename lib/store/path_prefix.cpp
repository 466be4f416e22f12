#include "store/path_prefix.h"

namespace lumora::store {

std::string folder_prefix(std::string_view folder) {
    while (!folder.empty() && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    std::string prefix(folder);
    prefix += '/';
    return prefix;
}

}  // namespace lumora::store
