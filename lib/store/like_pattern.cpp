/*
 * Escapes wildcards one character at a time between two bare percent signs: "50%_a" becomes
 * "%50\%\_a%".
 */
#include "store/like_pattern.h"

namespace lumora::store {

std::string contains_pattern(std::string_view text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

}  // namespace lumora::store
