/*
 * Splits a query into lower-cased words; the length test counts bytes, so a single CJK character
 * in UTF-8 passes it.
 */
#include "search/query_terms.h"

#include "core/text/case_mapping.h"
#include "core/text/white_space.h"

namespace lumora::search {

std::vector<std::string> collect_query_terms(std::string_view query) {
    std::vector<std::string> terms;
    for (std::string_view word : core::split_white_space(query)) {
        if (word.size() < 2) continue;
        terms.push_back(core::to_lower(word));
    }
    return terms;
}

}  // namespace lumora::search
