// Graph list pages: `value` with its items, `@odata.nextLink`, `@odata.deltaLink` and `@odata.count`, and the
// loop that follows next links.
//
// One item that does not read is skipped with a WARN naming its record and the reading error, so one odd chat or
// message does not hide the rest of its page. The page itself must read: a missing `value`, broken JSON or
// trailing text fails the whole page.
//
// Thread-safety: pure functions; `fetch_all_pages` uses the client from the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json/record.h"
#include "graph/graph_client.h"

namespace lumora::graph {

template <class T>
struct GraphPage {
    std::vector<T> value;
    std::optional<std::string> next_link;
    std::optional<std::string> delta_link;
    std::optional<std::int64_t> count;
    std::size_t skipped = 0;  // items that did not read
    // False when the listing stopped before its end: at the page cap, or at a next link already followed (a
    // service that links a page to itself or to an earlier one). An incomplete listing says nothing about what
    // is missing from it.
    bool complete = true;
};

struct PageLinks {
    std::optional<std::string> next_link;
    std::optional<std::string> delta_link;
    std::optional<std::int64_t> count;
};

namespace detail {
// Reads the page envelope and hands each item's JSON text to `item`.
core::Result<PageLinks> read_page_envelope(std::string_view text, const std::function<void(std::string_view)>& item);
void warn_skipped_item(std::string_view record, const core::Error& error);
void warn_incomplete_listing(std::string_view why);
core::Error incomplete_listing_error();
}  // namespace detail

template <class T>
core::Result<GraphPage<T>> read_page(std::string_view text) {
    GraphPage<T> page;
    auto links = detail::read_page_envelope(text, [&](std::string_view item) {
        auto record = core::json::parse_record<T>(item);
        if (record) {
            page.value.push_back(std::move(*record));
        } else {
            ++page.skipped;
            detail::warn_skipped_item(json_record(core::json::Tag<T>{}).name(), record.error());
        }
    });
    if (!links) return std::unexpected(std::move(links.error()));
    page.next_link = std::move(links->next_link);
    page.delta_link = std::move(links->delta_link);
    page.count = links->count;
    return page;
}

// One page of `request`.
template <class T>
core::Result<GraphPage<T>> fetch_page(const GraphClient& client, const GraphRequest& request,
                                      const core::CancellationToken& cancel = core::CancellationToken::never()) {
    auto text = TRY(client.fetch_text(request, cancel));
    auto page = read_page<T>(text);
    if (!page) return std::unexpected(GraphClient::decode_error(page.error()));
    return page;
}

inline constexpr std::size_t default_max_listing_pages = 1000;

// Every page from `request`, following each next link verbatim (with the same headers), at most `max_pages`
// pages and never the same link twice; `complete` tells whether the listing reached its end. A failing page
// fails the whole listing. The last page's delta link is kept.
template <class T>
core::Result<GraphPage<T>> fetch_all_pages(const GraphClient& client, GraphRequest request,
                                           std::size_t max_pages = default_max_listing_pages,
                                           const core::CancellationToken& cancel = core::CancellationToken::never()) {
    GraphPage<T> all;
    std::set<std::string> followed{request.url};
    for (std::size_t n = 0; n < max_pages; ++n) {
        auto page = TRY(fetch_page<T>(client, request, cancel));
        for (auto& item : page.value) all.value.push_back(std::move(item));
        all.skipped += page.skipped;
        if (!all.count) all.count = page.count;
        all.delta_link = std::move(page.delta_link);
        all.next_link = std::move(page.next_link);
        if (!all.next_link) return all;
        if (!followed.insert(*all.next_link).second) {
            detail::warn_incomplete_listing("a next link repeats an earlier page");
            all.complete = false;
            return all;
        }
        request.url = *all.next_link;
    }
    detail::warn_incomplete_listing(fmt::format("stopped after {} pages", max_pages));
    all.complete = false;
    return all;
}

// The listing's items; a listing that did not reach its end fails with Incomplete, so no caller takes part of a
// listing for the whole.
template <class T>
core::Result<std::vector<T>> fetch_complete_listing(const GraphClient& client, GraphRequest request,
                                                    std::size_t max_pages = default_max_listing_pages,
                                                    const core::CancellationToken& cancel = core::CancellationToken::never()) {
    auto page = TRY(fetch_all_pages<T>(client, std::move(request), max_pages, cancel));
    if (!page.complete) return core::fail(detail::incomplete_listing_error());
    return std::move(page.value);
}

}  // namespace lumora::graph
