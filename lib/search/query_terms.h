// The words of a search query that a hit reports as matched: the query split at Unicode white space, words under
// two bytes dropped, the rest lower-cased, in the order typed.
// Thread-safety: pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora::search {

std::vector<std::string> collect_query_terms(std::string_view query);

}  // namespace lumora::search
