#include "graph/calendar_api.h"

#include <fmt/format.h>

#include <algorithm>

#include "log/logger.h"

namespace lumora::graph {

namespace {

constexpr std::string_view calendar_module = "graph_api::calendar";

// `fetch` run under one permit of `limiter` (when there is one), taken only when the fetch actually runs.
template <class F>
auto limited(std::shared_ptr<GraphRateLimiter> limiter, F fetch) {
    return [limiter = std::move(limiter), fetch = std::move(fetch)] {
        std::optional<GraphRateLimiter::Permit> held;
        if (limiter) held = limiter->acquire();
        return fetch();
    };
}

}  // namespace

core::Result<std::vector<Calendar>> CalendarApi::list_calendars() {
    auto fetch = limited(limiter_, [client = client_] { return graph::list_calendars(client); });
    if (!cache_) return fetch();
    return cache_->get_or_fetch<std::vector<Calendar>>("calendar:calendars", "calendar", GraphCache::calendars_ttl,
                                                       fetch, client_.fence());
}

core::Result<std::vector<CalendarEvent>> CalendarApi::get_calendar_view(std::string_view start, std::string_view end,
                                                                        const std::optional<std::string>& calendar_id) {
    std::optional<GraphRateLimiter::Permit> held;
    if (limiter_) held = limiter_->acquire();
    return graph::get_calendar_view(client_, start, end, calendar_id);
}

core::Result<std::vector<CalendarEvent>> CalendarApi::list_events(int year, unsigned month,
                                                                  const std::optional<std::string>& zone) {
    auto window = TRY(month_window(year, month, zone));
    log::debug(calendar_module, fmt::format("list_events_in_period year={} month={} -> [{} .. {})", year, month,
                                            window.start, window.end));
    auto fetch = limited(limiter_, [client = client_, window] {
        return graph::get_calendar_view(client, window.start, window.end);
    });
    if (!cache_) return fetch();
    return cache_->get_or_fetch<std::vector<CalendarEvent>>(month_events_key(year, month), "calendar",
                                                            GraphCache::month_events_ttl, fetch, client_.fence());
}

core::Result<CalendarEvent> CalendarApi::get_event(std::string_view event_id) {
    const std::string id(event_id);
    auto fetch = limited(limiter_, [client = client_, id] { return graph::get_event(client, id); });
    if (!cache_) return fetch();
    return cache_->get_or_fetch<CalendarEvent>("calendar:event:" + id, "calendar", GraphCache::event_ttl, fetch,
                                               client_.fence());
}

core::Result<EventSearchPage> CalendarApi::search_events(std::string_view query, std::optional<int> top) {
    const auto first = query.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) {
        return core::fail(make_error(GraphError::InvalidArgument, "search_events requires a non-empty query"));
    }
    const auto last = query.find_last_not_of(" \t\r\n\f\v");
    const std::string_view trimmed = query.substr(first, last - first + 1);
    const int size = std::clamp(top.value_or(50), 1, 250);
    log::info(calendar_module, fmt::format("search_events query=\"{}\" from={} top={}", trimmed, 0, size));
    std::optional<GraphRateLimiter::Permit> held;
    if (limiter_) held = limiter_->acquire();
    return graph::search_events(client_, trimmed, 0, size);
}

}  // namespace lumora::graph
