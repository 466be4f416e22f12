// The calendar records the front end's calendar screens receive (snake_case keys, every key always written, null
// for an absent value): a calendar of the user's list, one event of a month, one event search hit. Each is built
// from the Graph record by a function that cannot fail.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "graph/calendar_records.h"

namespace lumora::graph {

struct AvailableCalendarInfo {
    std::string id;
    std::string name;
    bool is_default = false;
    bool can_edit = false;
    OptText owner_email;
    OptText color;
    bool is_shared = false;
};

struct CalendarEventInfo {
    std::string id;
    std::string subject;
    OptText body_preview;
    std::string start_datetime;
    std::string end_datetime;
    OptText start_timezone;
    OptText end_timezone;
    OptText location;
    bool is_all_day = false;
    bool is_online_meeting = false;
    bool is_cancelled = false;
    OptText organizer_name;
    OptText organizer_email;
    std::int32_t attendee_count = 0;
    OptText attendees_preview;
    std::string importance;
    OptText online_meeting_url;
    OptText calendar_name;  // the default calendar's view: always null
    bool is_shared_calendar = false;
    OptText web_link;
};

struct CalendarSearchResult {
    std::string event_id;
    std::string subject;
    std::string content_preview;
    std::string start_datetime;
    std::string end_datetime;
    bool is_all_day = false;
    OptText location;
    OptText organizer_name;
    bool is_online_meeting = false;
};

// `can_edit` is the calendar's own `canEdit` (false when Graph sent none).
AvailableCalendarInfo available_calendar_info(const Calendar& calendar);
// Up to three attendee names (the address when there is no name) joined by ", " as the preview.
CalendarEventInfo calendar_event_info(const CalendarEvent& event);
CalendarSearchResult calendar_search_result(const CalendarEvent& event);

LUMORA_GRAPH_RECORD(AvailableCalendarInfo)
LUMORA_GRAPH_RECORD(CalendarEventInfo)
LUMORA_GRAPH_RECORD(CalendarSearchResult)

}  // namespace lumora::graph
