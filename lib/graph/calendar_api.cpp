#include "graph/calendar_api.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumora::graph {

std::optional<GraphRateLimiter::Permit> CalendarApi::permit() {
    if (!limiter_) return std::nullopt;
    return limiter_->acquire();
}

core::Result<std::vector<Calendar>> CalendarApi::list_calendars() {
    auto held = permit();
    if (!cache_) return graph::list_calendars(client_);
    return cache_->get_or_fetch<std::vector<Calendar>>("calendar:calendars", "calendar", GraphCache::calendars_ttl,
                                                       [client = client_] { return graph::list_calendars(client); });
}

core::Result<std::vector<CalendarEvent>> CalendarApi::get_calendar_view(std::string_view start, std::string_view end,
                                                                        const std::optional<std::string>& calendar_id) {
    auto held = permit();
    return graph::get_calendar_view(client_, start, end, calendar_id);
}

core::Result<std::vector<CalendarEvent>> CalendarApi::list_events(int year, unsigned month) {
    if (month < 1 || month > 12) return core::fail(make_error(GraphError::InvalidArgument, "invalid month"));
    const std::string start = fmt::format("{:04}-{:02}-01T00:00:00", year, month);
    const std::string end = month == 12 ? fmt::format("{:04}-01-01T00:00:00", year + 1)
                                        : fmt::format("{:04}-{:02}-01T00:00:00", year, month + 1);
    auto held = permit();
    auto fetch = [client = client_, start, end] { return graph::get_calendar_view(client, start, end); };
    if (!cache_) return fetch();
    return cache_->get_or_fetch<std::vector<CalendarEvent>>(month_events_key(year, month), "calendar",
                                                            GraphCache::month_events_ttl, fetch);
}

core::Result<CalendarEvent> CalendarApi::get_event(std::string_view event_id) {
    auto held = permit();
    const std::string id(event_id);
    auto fetch = [client = client_, id] { return graph::get_event(client, id); };
    if (!cache_) return fetch();
    return cache_->get_or_fetch<CalendarEvent>("calendar:event:" + id, "calendar", GraphCache::event_ttl, fetch);
}

core::Result<EventSearchPage> CalendarApi::search_events(std::string_view query, std::optional<int> top) {
    const auto first = query.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return core::fail(make_error(GraphError::InvalidArgument, "search_events requires a non-empty query"));
    }
    const auto last = query.find_last_not_of(" \t\r\n");
    auto held = permit();
    return graph::search_events(client_, query.substr(first, last - first + 1), 0, std::clamp(top.value_or(50), 1, 250));
}

}  // namespace lumora::graph
