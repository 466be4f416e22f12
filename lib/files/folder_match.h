// Whole-segment folder matching in SQL: a folder selects the paths that begin with the folder and "/", compared
// byte for byte. The test is a range over the text ("C:/Data/" ≤ path < "C:/Data0", "0" being the character after
// "/"), so "C:/Data" never selects "C:/Data2", "%" and "_" are ordinary characters, and an index on the column
// serves it.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace lumora::files {

// The folder without its trailing "/" characters ("/" stays "" so that its prefix is "/").
std::string trim_trailing_slashes(std::string_view folder);

// The bounds [low, high) of the paths under `folder`.
std::pair<std::string, std::string> under_folder_bounds(std::string_view folder);

}  // namespace lumora::files
