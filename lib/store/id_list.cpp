/*
 * Writes the ids in their given order, duplicates included: 3 and 7 give [3,7], no ids give [].
 */
#include "store/id_list.h"

#include <fmt/format.h>

#include <iterator>

namespace lumora::store {

std::string json_id_list(std::span<const std::int64_t> ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        fmt::format_to(std::back_inserter(text), "{}{}", i == 0 ? "" : ",", ids[i]);
    }
    text += ']';
    return text;
}

}  // namespace lumora::store
