// WebService: what runs behind the agent's `search_web` and `scrape_url` tools. Search goes to the Brave Search
// API when the shared WebSearchConfig holds a key, else to the DuckDuckGo HTML page; page reading fetches one
// web page (http/https only; loopback, private and link-local addresses refused at every redirect, each hop
// connected to the address that was checked) and returns its main text. A search redirected away from its service
// gets the same address check. Every answer is one JSON text, failures included. Logs under "mcp_websearch".
//
// Thread-safety: any number of calls at once; each call makes its own HTTP client and shares only the config.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "tools/web/web_server.h"
#include "web/web_fetch.h"
#include "web/web_search.h"
#include "web/web_search_config.h"

namespace lumora::web {

struct WebServiceOptions {
    std::shared_ptr<WebSearchConfig> config;  // required
    std::string duckduckgo_url = "https://html.duckduckgo.com";
    std::string brave_search_url = "https://api.search.brave.com";
    // Lets `scrape_url` read pages on loopback addresses (tests serve their pages there). Private and link-local
    // addresses stay refused.
    bool allow_loopback_pages = false;
    // Where host names point; empty: the system's resolver.
    HostResolver resolver;
    std::chrono::milliseconds search_timeout{10'000};
    std::chrono::milliseconds scrape_timeout{15'000};
    std::size_t max_search_body_bytes = std::size_t{5} << 20;
    std::size_t max_page_body_bytes = std::size_t{10} << 20;
};

class WebService final : public tools::WebSearchOperations {
public:
    explicit WebService(WebServiceOptions options);

    std::string search_web(const tools::SearchWebRequest& request, const Token& token) override;
    std::string scrape_url(const tools::ScrapeUrlRequest& request, const Token& token) override;

private:
    WebServiceOptions options_;
};

}  // namespace lumora::web
