/*
 * Answers the search and page-reading tools with one JSON text per call, turning each outcome,
 * good or bad, into that text. A search copies the shared settings, caps the result count and
 * picks the service by whether a key is stored. A page read fetches under the address check, then
 * passes the status test, the content type test and charset conversion in turn before its text is
 * shortened and counted. Calls share options_, which the methods here only read after
 * construction, and the config object behind it.
 */
#include "web/web_service.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/http/client.h"
#include "core/json/writer.h"
#include "log/logger.h"
#include "tools/tool_error.h"
#include "web/page_text.h"
#include "web/web_fetch.h"

namespace lumora::web {
namespace {

constexpr std::string_view kScrapeModule = "mcp_websearch";
constexpr std::uint64_t kMaxResults = 30;
constexpr const char* kScrapeAgent = "Mozilla/5.0 (compatible; LumoraBot/1.0)";

std::string search_success(const std::string& query, const std::vector<WebSearchResult>& results) {
    core::Json list = core::Json::array();
    for (const auto& r : results) {
        // The score is null in each entry, as WebSearchResult carries none.
        list.push_back(core::Json{{"engine", r.engine},
                                  {"score", nullptr},
                                  {"snippet", r.snippet},
                                  {"title", r.title},
                                  {"url", r.url}});
    }
    core::Json result{{"count", static_cast<std::uint64_t>(results.size())},
                      {"query", query},
                      {"results", std::move(list)},
                      {"type", "web_search"}};
    return core::json::write_sorted(result, core::json::Style::Pretty);
}

// The word count is taken from the content handed in, which both callers have already passed
// through truncate_content, so it describes the returned text and not the whole page. A missing
// title becomes JSON null.
std::string scraped(const std::string& url, const std::optional<std::string>& title, const std::string& content) {
    core::Json result = core::Json::object();
    result["url"] = url;
    result["title"] = title ? core::Json(*title) : core::Json(nullptr);
    result["content"] = content;
    result["word_count"] = static_cast<std::uint64_t>(word_count(content));
    return core::json::write_record(result, core::json::Style::Pretty);
}

std::string scrape_failed(std::string_view text) { return tools::tool_error_json("Scrape failed: " + std::string(text)); }

}  // namespace

WebService::WebService(WebServiceOptions options) : options_(std::move(options)) {
    // With a null config the service gets its own one without a key, so search_web can use the
    // pointer unchecked and searches go to DuckDuckGo.
    if (!options_.config) options_.config = std::make_shared<WebSearchConfig>();
}

std::string WebService::search_web(const tools::SearchWebRequest& request, const Token& token) {
    // One copy serves the whole call, so a key replaced meanwhile cannot change between the test
    // below and its use.
    const auto settings = options_.config->snapshot();
    // A request for 50 results is cut to 30; without a number the default applies, under the same
    // cap.
    const std::uint64_t limit =
        std::min<std::uint64_t>(request.max_results ? request.max_results->value : settings.default_max_results, kMaxResults);
    SearchEndpoints endpoints{options_.duckduckgo_url, options_.brave_search_url, options_.search_timeout,
                              options_.max_search_body_bytes, options_.resolver};
    const bool brave = settings.brave_api_key && !settings.brave_api_key->empty();
    auto outcome = brave ? search_brave(endpoints, request.query, *settings.brave_api_key, limit, token)
                         : search_duckduckgo(endpoints, request.query, limit, token);
    // A failed Brave search is reported as it is; DuckDuckGo is not tried in its place.
    if (auto* failure = std::get_if<std::string>(&outcome))
        return tools::tool_error_json("Search failed: " + *failure);
    return search_success(request.query, std::get<std::vector<WebSearchResult>>(outcome));
}

std::string WebService::scrape_url(const tools::ScrapeUrlRequest& request, const Token& token) {
    core::http::Client client(core::http::ClientOptions()
                                  .with_total_timeout(options_.scrape_timeout)
                                  .with_user_agent(kScrapeAgent)
                                  // Pages carry no key, so plain http to web hosts is fine; the address check
                                  // below keeps the local network out.
                                  .with_insecure_remote_http(true)
                                  .with_max_body_bytes(options_.max_page_body_bytes));
    log::debug(kScrapeModule, fmt::format("Scraping URL: {}", request.url));
    core::http::Request get = core::http::Request::get(request.url);
    get.headers.add("Accept", "*/*");
    FetchPolicy policy;
    policy.public_addresses_only = true;
    policy.allow_loopback = options_.allow_loopback_pages;
    policy.resolver = options_.resolver;
    auto response = fetch_following_redirects(client, std::move(get), policy, token);
    if (!response) {
        const auto& error = response.error();
        if (error.is(core::http::HttpErrorKind::TooLarge)) return scrape_failed("Failed to read response body: response too large");
        if (error.is(core::http::HttpErrorKind::Body)) return scrape_failed("Failed to read response body: " + error.message);
        return scrape_failed("Failed to fetch URL: " + error.message);
    }
    if (!response->is_success()) return scrape_failed(fmt::format("HTTP {}: {}", status_line(*response), request.url));
    // The substring tests below let parameters through: "text/html; charset=utf-8" counts as HTML.
    // A type that content_type_of turns into "" matches neither and is refused.
    const std::string content_type = content_type_of(*response);
    const bool html = content_type.find("text/html") != std::string::npos;
    const bool plain = content_type.find("text/plain") != std::string::npos;
    if (!html && !plain) {
        return scrape_failed(
            fmt::format("Unsupported content type '{}'. Only HTML and plain text are supported.", content_type));
    }
    const std::string text = body_text(*response);
    // Plain text has no title and skips the HTML extraction; truncate_content applies to both
    // kinds.
    if (plain) return scraped(request.url, std::nullopt, truncate_content(text));
    PageText page = html_page_text(text);
    std::string content = truncate_content(page.text);
    log::debug(kScrapeModule, fmt::format("Scraped {} words from {}", word_count(content), request.url));
    return scraped(request.url, page.title, content);
}

}  // namespace lumora::web
