#include "graph/calendar_view_records.h"

#include <limits>

namespace lumora::graph {

using core::json::field;
using core::json::Record;
using core::json::Tag;

#define F(T, m) field(#m, &T::m)

const Record<AvailableCalendarInfo>& json_record(Tag<AvailableCalendarInfo>) {
    using T = AvailableCalendarInfo;
    static const Record<T> r("AvailableCalendarInfo", F(T, id), F(T, name), F(T, is_default), F(T, can_edit),
                             F(T, owner_email), F(T, color), F(T, is_shared));
    return r;
}

const Record<CalendarEventInfo>& json_record(Tag<CalendarEventInfo>) {
    using T = CalendarEventInfo;
    static const Record<T> r("CalendarEventInfo", F(T, id), F(T, subject), F(T, body_preview), F(T, start_datetime),
                             F(T, end_datetime), F(T, start_timezone), F(T, end_timezone), F(T, location),
                             F(T, is_all_day), F(T, is_online_meeting), F(T, is_cancelled), F(T, organizer_name),
                             F(T, organizer_email), F(T, attendee_count), F(T, attendees_preview), F(T, importance),
                             F(T, online_meeting_url), F(T, calendar_name), F(T, is_shared_calendar), F(T, web_link));
    return r;
}

const Record<CalendarSearchResult>& json_record(Tag<CalendarSearchResult>) {
    using T = CalendarSearchResult;
    static const Record<T> r("CalendarSearchResult", F(T, event_id), F(T, subject), F(T, content_preview),
                             F(T, start_datetime), F(T, end_datetime), F(T, is_all_day), F(T, location),
                             F(T, organizer_name), F(T, is_online_meeting));
    return r;
}

#undef F

AvailableCalendarInfo available_calendar_info(const Calendar& c) {
    AvailableCalendarInfo info;
    info.id = c.id;
    info.name = c.name;
    info.is_default = c.isDefaultCalendar.value_or(false);
    info.can_edit = c.canEdit.value_or(false);
    if (c.owner) info.owner_email = c.owner->address;
    info.color = c.color;
    info.is_shared = c.isShared.value_or(false);
    return info;
}

CalendarEventInfo calendar_event_info(const CalendarEvent& e) {
    CalendarEventInfo info;
    info.id = e.id;
    info.subject = e.subject.value_or("");
    info.body_preview = e.bodyPreview;
    if (e.start) {
        info.start_datetime = e.start->dateTime;
        info.start_timezone = e.start->timeZone;
    }
    if (e.end) {
        info.end_datetime = e.end->dateTime;
        info.end_timezone = e.end->timeZone;
    }
    if (e.location) info.location = e.location->displayName;
    info.is_all_day = e.isAllDay.value_or(false);
    info.is_online_meeting = e.isOnlineMeeting.value_or(false);
    info.is_cancelled = e.isCancelled.value_or(false);
    if (e.organizer && e.organizer->emailAddress) {
        info.organizer_name = e.organizer->emailAddress->name;
        info.organizer_email = e.organizer->emailAddress->address;
    }
    if (e.attendees) {
        const auto count = e.attendees->size();
        info.attendee_count = count > std::size_t(std::numeric_limits<std::int32_t>::max())
                                  ? std::numeric_limits<std::int32_t>::max()
                                  : static_cast<std::int32_t>(count);
        std::string preview;
        int taken = 0;
        for (const auto& a : *e.attendees) {
            if (taken == 3) break;
            if (!a.emailAddress) continue;
            const OptText& shown = a.emailAddress->name ? a.emailAddress->name : a.emailAddress->address;
            if (!shown) continue;
            if (taken > 0) preview += ", ";
            preview += *shown;
            ++taken;
        }
        if (taken > 0) info.attendees_preview = std::move(preview);
    }
    info.importance = e.importance.value_or("normal");
    info.online_meeting_url = e.onlineMeetingUrl;
    if (!info.online_meeting_url && e.onlineMeeting) info.online_meeting_url = e.onlineMeeting->joinUrl;
    info.web_link = e.webLink;
    return info;
}

CalendarSearchResult calendar_search_result(const CalendarEvent& e) {
    CalendarSearchResult hit;
    hit.event_id = e.id;
    hit.subject = e.subject.value_or("");
    hit.content_preview = e.bodyPreview ? *e.bodyPreview : hit.subject;
    if (e.start) hit.start_datetime = e.start->dateTime;
    if (e.end) hit.end_datetime = e.end->dateTime;
    hit.is_all_day = e.isAllDay.value_or(false);
    if (e.location) hit.location = e.location->displayName;
    if (e.organizer && e.organizer->emailAddress) hit.organizer_name = e.organizer->emailAddress->name;
    hit.is_online_meeting = e.isOnlineMeeting.value_or(false);
    return hit;
}

}  // namespace lumora::graph
