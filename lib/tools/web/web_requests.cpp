#include "tools/web/web_requests.h"

namespace lumora::tools {

using core::json::field;
using core::json::Record;
using core::json::Tag;

const Record<SearchWebRequest>& json_record(Tag<SearchWebRequest>) {
    using T = SearchWebRequest;
    static const Record<T> record(
        "SearchWebRequest", field("query", &T::query).describe("Search query text"),
        field("max_results", &T::max_results).describe("Max results to return (default: 10, max: 30)"));
    return record;
}

const Record<ScrapeUrlRequest>& json_record(Tag<ScrapeUrlRequest>) {
    using T = ScrapeUrlRequest;
    static const Record<T> record("ScrapeUrlRequest", field("url", &T::url).describe("URL to scrape content from"));
    return record;
}

}  // namespace lumora::tools
