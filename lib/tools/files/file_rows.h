// The answer entry of one indexed file, shared by the search and recent-files tools (internal to the files
// tools).
#pragma once

#include <string_view>

#include "core/json/json_value.h"
#include "store/file_queries.h"

namespace lumora::tools::files {

// A FileSearchResult of a local row: preview from the row's excerpt, no section title or page.
core::Json search_result_of_row(const store::FileRow& row, float score, std::string_view match_type);

}  // namespace lumora::tools::files
