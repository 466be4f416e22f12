// CalendarApi: the calendar operations the calendar commands use, over a GraphClient with an optional response
// cache and an optional rate limiter. With a limiter, each Graph listing holds one permit for its whole run (all
// its pages), in the call and in a background refresh alike; a cache hit takes none. With a cache, calendars,
// month views and single events are read through it.
//
// Thread-safety: as its parts; a CalendarApi is a small value made per call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/calendar_month_window.h"
#include "graph/calendar_records.h"
#include "graph/graph_client.h"
#include "graph/graph_requests.h"
#include "graph/rate_limiter.h"
#include "graph/response_cache.h"

namespace lumora::graph {

class CalendarApi {
public:
    CalendarApi(const GraphClient& client, std::shared_ptr<GraphCache> cache = nullptr,
                std::shared_ptr<GraphRateLimiter> limiter = nullptr)
        : client_(client), cache_(std::move(cache)), limiter_(std::move(limiter)) {}

    core::Result<std::vector<Calendar>> list_calendars();
    core::Result<std::vector<CalendarEvent>> get_calendar_view(std::string_view start, std::string_view end,
                                                               const std::optional<std::string>& calendar_id = {});
    // The events of one local month of the default calendar (cached under "calendar:events:{Y}-{MM}"); `zone`
    // as month_window.
    core::Result<std::vector<CalendarEvent>> list_events(int year, unsigned month,
                                                         const std::optional<std::string>& zone = {});
    core::Result<CalendarEvent> get_event(std::string_view event_id);
    // `query` trimmed and required; `top` defaults to 50 and is clamped to 1..250.
    core::Result<EventSearchPage> search_events(std::string_view query, std::optional<int> top = {});

private:

    const GraphClient& client_;
    std::shared_ptr<GraphCache> cache_;
    std::shared_ptr<GraphRateLimiter> limiter_;
};

}  // namespace lumora::graph
