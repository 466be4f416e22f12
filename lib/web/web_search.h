// The two search back-ends of `search_web`: the DuckDuckGo HTML search page (no key) and the Brave Search API
// (with the organisation's key), and the readers of their answers.
//
// Thread-safety: pure functions and stateless requests; safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "web/web_fetch.h"

namespace lumora::web {

struct WebSearchResult {
    std::string title;
    std::string url;
    std::string snippet;
    std::string engine;  // "DuckDuckGo" or "Brave"
};

// The results, or the failure text.
using SearchOutcome = std::variant<std::vector<WebSearchResult>, std::string>;

struct SearchEndpoints {
    std::string duckduckgo_url;    // base address; the page is "{}/html/"
    std::string brave_search_url;  // base address; the API is "{}/res/v1/web/search"
    std::chrono::milliseconds timeout{10'000};
    std::size_t max_body_bytes = std::size_t{5} << 20;
    // Where host names point; empty: the system's resolver.
    HostResolver resolver;
};

// The result address of a DuckDuckGo link: the percent-decoded "uddg=" value up to the next "&"; a link starting
// with "http" unchanged; otherwise "".
std::string extract_result_url(std::string_view link);

// The ".result" entries of a DuckDuckGo page, at most `limit`.
std::vector<WebSearchResult> parse_duckduckgo_page(std::string_view html, std::size_t limit);

// The web results of a Brave answer, at most `limit`; the failure text when the body is not a Brave answer.
SearchOutcome parse_brave_response(std::string_view body, std::size_t limit);

// Searches send their request to the configured service and follow redirects with the public-address check of
// page reading; loopback stays allowed only when the service itself is on this machine (a local peer).
SearchOutcome search_duckduckgo(const SearchEndpoints& endpoints, std::string_view query, std::size_t limit,
                                const core::CancellationToken& token);
SearchOutcome search_brave(const SearchEndpoints& endpoints, std::string_view query, std::string_view key,
                           std::size_t limit, const core::CancellationToken& token);

}  // namespace lumora::web
