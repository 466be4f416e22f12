// Folder matching by whole path segments: a folder selects the paths that start with the folder followed by "/",
// compared byte for byte (case-sensitive, "%" and "_" are ordinary characters). A folder written with trailing
// slashes means the same folder.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace lumora::store {

// The prefix a path must start with to lie under `folder`: "C:/Docs" and "C:/Docs/" give "C:/Docs/"; "/" gives "/".
std::string folder_prefix(std::string_view folder);

// SQL condition true when the row's `path` lies under the folder whose prefix is bound twice (to the two "?").
inline constexpr std::string_view under_folder_condition = "substr(path, 1, length(?)) = ?";

}  // namespace lumora::store
