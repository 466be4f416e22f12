/*
 * Runs one web search against either of two services and turns the answer into a list of results
 * or a failure text. Both search functions take the same path: build the request, derive the
 * address policy from its address, fetch through fetch_following_redirects, check the status, then
 * hand the body to a parser that does no network work. Failures come back as the string
 * alternative of SearchOutcome, while an empty list counts as success. No state is kept between
 * calls.
 */
#include "web/web_search.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <curl/curl.h>

#include "core/http/client.h"
#include "core/http/url_policy.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "html/parsed_html.h"
#include "log/logger.h"
#include "web/html_query.h"
#include "web/web_fetch.h"

namespace lumora::web {
namespace {

constexpr std::string_view kSearchModule = "mcp_websearch";
constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// The value of one hex digit, or -1 for any other character, which lets the caller leave a
// malformed escape undecoded; 'b' gives 'b' - 'a' + 10 = 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_read_failure(const core::http::HttpError& error) {
    return error.is(core::http::HttpErrorKind::Body) || error.is(core::http::HttpErrorKind::TooLarge);
}

std::string read_failure_text(const core::http::HttpError& error) {
    return error.is(core::http::HttpErrorKind::TooLarge) ? std::string("response too large") : error.message;
}

// The address check of every hop, loopback allowed only for a service on this machine.
FetchPolicy search_policy(const SearchEndpoints& endpoints, const std::string& url) {
    // allow_loopback stays false unless the address parses and its host is loopback, so an address
    // libcurl cannot read gets the stricter policy.
    FetchPolicy policy;
    policy.public_addresses_only = true;
    policy.resolver = endpoints.resolver;
    // The deleter frees the handle on return; host is a separate libcurl allocation and needs its
    // own curl_free after its last use.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
        policy.allow_loopback = core::http::is_loopback_host(host);
        curl_free(host);
    }
    return policy;
}

}  // namespace

std::string extract_result_url(std::string_view link) {
    if (const auto at = link.find("uddg="); at != std::string_view::npos) {
        // at + 5 skips "uddg=". The value is cut at '&' before decoding, so an escaped %26 stays
        // part of the address: "uddg=a%26b&x=1" is cut to "a%26b" and decodes to "a&b".
        std::string_view value = link.substr(at + 5);
        if (const auto amp = value.find('&'); amp != std::string_view::npos) value = value.substr(0, amp);
        std::string decoded;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // The bound keeps both digits inside the value, so a '%' in the last two places is
            // copied as it is, like one followed by non-hex characters. For %3A the digits 3 and
            // 10 give 3 * 16 + 10 = 58, which is ':', and i then moves past them.
            if (value[i] == '%' && i + 2 < value.size()) {
                const int hi = hex_value(value[i + 1]);
                const int lo = hex_value(value[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    decoded += char(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
            decoded += value[i];
        }
        // Escapes can spell any bytes; invalid UTF-8 yields an empty address, and
        // parse_duckduckgo_page drops such an entry.
        return core::is_valid_utf8(decoded) ? decoded : std::string();
    }
    if (link.starts_with("http")) return std::string(link);
    return {};
}

std::vector<WebSearchResult> parse_duckduckgo_page(std::string_view html, std::size_t limit) {
    std::vector<WebSearchResult> results;
    auto parsed = html::parse_html(html);
    if (!parsed.output()) return results;
    html_query::each_element(*parsed.output()->document, [&](const GumboNode& node) {
        if (!html_query::has_class(node.v.element, "result")) return true;
        // Tested before the entry is read, so a limit of 0 yields no results.
        if (results.size() >= limit) return false;
        const GumboNode* link = html_query::first_descendant(
            node, [](const GumboElement& e) { return html_query::has_class(e, "result__a"); });
        if (!link) return true;
        const std::string title_text = html_query::text_content(*link);
        const std::string title(core::trim(title_text));
        const char* href = html_query::attribute(link->v.element, "href");
        const std::string url = extract_result_url(href ? href : "");
        // An entry needs both a title and a usable address; a missing href was turned into "" and
        // ends here too. A missing snippet is accepted and left empty.
        if (title.empty() || url.empty()) return true;
        std::string snippet;
        if (const GumboNode* s = html_query::first_descendant(
                node, [](const GumboElement& e) { return html_query::has_class(e, "result__snippet"); })) {
            const std::string text = html_query::text_content(*s);
            snippet = std::string(core::trim(text));
        }
        results.push_back(WebSearchResult{title, url, std::move(snippet), "DuckDuckGo"});
        return true;
    });
    return results;
}

// Separates an answer without results from a broken one: an absent or null "web" is an empty
// success, a wrong shape is a failure text. at() and get() throw on a missing or mistyped field,
// so one bad item fails the whole answer instead of being skipped.
SearchOutcome parse_brave_response(std::string_view body, std::size_t limit) {
    try {
        const auto doc = nlohmann::json::parse(body);
        if (!doc.is_object()) return std::string("expected a JSON object");
        std::vector<WebSearchResult> results;
        const auto web = doc.find("web");
        if (web == doc.end() || web->is_null()) return results;
        const auto& list = web->at("results");
        if (!list.is_array()) return std::string("`web.results` must be an array");
        for (const auto& item : list) {
            WebSearchResult r;
            r.title = item.at("title").get<std::string>();
            r.url = item.at("url").get<std::string>();
            if (auto d = item.find("description"); d != item.end() && !d->is_null()) r.snippet = d->get<std::string>();
            r.engine = "Brave";
            results.push_back(std::move(r));
        }
        if (results.size() > limit) results.resize(limit);
        return results;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

SearchOutcome search_duckduckgo(const SearchEndpoints& endpoints, std::string_view query, std::size_t limit,
                                const core::CancellationToken& token) {
    core::http::Client client(core::http::ClientOptions()
                                  .with_total_timeout(endpoints.timeout)
                                  .with_user_agent(kBrowserAgent)
                                  .with_max_body_bytes(endpoints.max_body_bytes));
    log::debug(kSearchModule, fmt::format("Searching DuckDuckGo for: {}", query));
    auto request = core::http::Request::post(endpoints.duckduckgo_url + "/html/", "q=" + form_encode(query),
                                             "application/x-www-form-urlencoded");
    request.headers.add("Accept", "*/*");
    // Must come before the request is moved into the fetch, since it reads request.url.
    const FetchPolicy policy = search_policy(endpoints, request.url);
    auto response = fetch_following_redirects(client, std::move(request), policy, token);
    if (!response) {
        if (is_read_failure(response.error())) return "Failed to read response: " + read_failure_text(response.error());
        return "DuckDuckGo request failed: " + response.error().message;
    }
    if (!response->is_success()) return "DuckDuckGo returned status " + status_line(*response);
    auto results = parse_duckduckgo_page(body_text(*response), limit);
    log::debug(kSearchModule, fmt::format("DuckDuckGo returned {} results for: {}", results.size(), query));
    return results;
}

SearchOutcome search_brave(const SearchEndpoints& endpoints, std::string_view query, std::string_view key,
                           std::size_t limit, const core::CancellationToken& token) {
    core::http::Client client(
        core::http::ClientOptions().with_total_timeout(endpoints.timeout).with_max_body_bytes(endpoints.max_body_bytes));
    log::debug(kSearchModule, fmt::format("Searching Brave for: {}", query));
    // Asks for at most 20 results: a limit of 30 sends count=20, a limit of 5 sends count=5.
    // parse_brave_response still applies the limit to what arrives.
    auto request = core::http::Request::get(fmt::format("{}/res/v1/web/search?q={}&count={}", endpoints.brave_search_url,
                                                        form_encode(query), std::min<std::size_t>(limit, 20)));
    request.headers.add("X-Subscription-Token", std::string(key));
    request.headers.add("Accept", "application/json");
    const FetchPolicy policy = search_policy(endpoints, request.url);
    auto response = fetch_following_redirects(client, std::move(request), policy, token);
    if (!response) {
        if (is_read_failure(response.error()))
            return "Failed to parse Brave response: " + read_failure_text(response.error());
        return "Brave search request failed: " + response.error().message;
    }
    // The error body may hold any bytes, so it is repaired to UTF-8 before it enters the failure
    // text.
    if (!response->is_success())
        return fmt::format("Brave returned status {} : {}", status_line(*response), core::repair_utf8(response->body));
    auto outcome = parse_brave_response(response->body, limit);
    // A parser failure gets the same prefix as a body that could not be read. Past this line the
    // outcome holds the vector, so the std::get below cannot throw.
    if (auto* failure = std::get_if<std::string>(&outcome)) return "Failed to parse Brave response: " + *failure;
    log::debug(kSearchModule, fmt::format("Brave returned {} results for: {}",
                                    std::get<std::vector<WebSearchResult>>(outcome).size(), query));
    return outcome;
}

}  // namespace lumora::web
