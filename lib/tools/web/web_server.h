// The web tool server's side in the hub: web search and page reading (declared here, built with the web tools)
// and the route table of their two tools.
//
// Each operation returns the tool's result text (the tool error object on failure). `scrape_url` decides which
// addresses it fetches (web addresses only, never loopback or private hosts).
//
// Thread-safety: implementations must allow calls from several threads at once.
#pragma once

#include <memory>
#include <string>

#include "core/concurrency/cancellation_token.h"
#include "tools/route_table.h"
#include "tools/web/web_requests.h"

namespace lumora::tools {

class WebSearchOperations {
public:
    virtual ~WebSearchOperations() = default;
    using Token = core::CancellationToken;
    virtual std::string search_web(const SearchWebRequest&, const Token&) = 0;
    virtual std::string scrape_url(const ScrapeUrlRequest&, const Token&) = 0;
};

RouteTable websearch_tool_schemas(std::shared_ptr<WebSearchOperations> operations);

}  // namespace lumora::tools
