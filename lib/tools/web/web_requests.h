// The argument types of the web tools (search and page reading).
//
// Thread-safety: plain values; the descriptors are immutable function-local statics.
#pragma once

#include <optional>
#include <string>

#include "tools/request_record.h"

namespace lumora::tools {

struct SearchWebRequest {
    std::string query;
    std::optional<core::json::Count> max_results;
};

struct ScrapeUrlRequest {
    std::string url;
};

LUMORA_TOOLS_RECORD(SearchWebRequest)
LUMORA_TOOLS_RECORD(ScrapeUrlRequest)

}  // namespace lumora::tools
