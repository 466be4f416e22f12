// The line tidying applied to plain text made from HTML: each line trimmed of Unicode white space (carriage
// returns included), empty lines dropped, the rest joined with "\n".
// Thread-safety: pure function.
#pragma once

#include <string>
#include <string_view>

namespace lumora::html {

std::string non_blank_lines(std::string_view text);

}  // namespace lumora::html
