#include "graph/calendar_records.h"

namespace lumora::graph {

using core::json::field;
using core::json::Record;
using core::json::Tag;

// The member's name is its Graph key.
#define F(T, m) field(#m, &T::m)

const Record<EmailAddress>& json_record(Tag<EmailAddress>) {
    static const Record<EmailAddress> r("EmailAddress", F(EmailAddress, name), F(EmailAddress, address));
    return r;
}
const Record<Recipient>& json_record(Tag<Recipient>) {
    static const Record<Recipient> r("Recipient", F(Recipient, emailAddress));
    return r;
}
const Record<ResponseStatus>& json_record(Tag<ResponseStatus>) {
    static const Record<ResponseStatus> r("ResponseStatus", F(ResponseStatus, response), F(ResponseStatus, time));
    return r;
}
const Record<Attendee>& json_record(Tag<Attendee>) {
    static const Record<Attendee> r("Attendee", F(Attendee, emailAddress), F(Attendee, type), F(Attendee, status));
    return r;
}
const Record<RecurrencePattern>& json_record(Tag<RecurrencePattern>) {
    using T = RecurrencePattern;
    static const Record<T> r("RecurrencePattern", F(T, type), F(T, interval), F(T, daysOfWeek), F(T, dayOfMonth),
                             F(T, month), F(T, firstDayOfWeek), F(T, index));
    return r;
}
const Record<RecurrenceRange>& json_record(Tag<RecurrenceRange>) {
    using T = RecurrenceRange;
    static const Record<T> r("RecurrenceRange", F(T, type), F(T, startDate), F(T, endDate), F(T, recurrenceTimeZone),
                             F(T, numberOfOccurrences));
    return r;
}
const Record<PatternedRecurrence>& json_record(Tag<PatternedRecurrence>) {
    static const Record<PatternedRecurrence> r("PatternedRecurrence", F(PatternedRecurrence, pattern),
                                               F(PatternedRecurrence, range));
    return r;
}
const Record<OnlineMeetingInfo>& json_record(Tag<OnlineMeetingInfo>) {
    using T = OnlineMeetingInfo;
    static const Record<T> r("OnlineMeetingInfo", F(T, joinUrl), F(T, conferenceId), F(T, tollNumber),
                             F(T, tollFreeNumbers));
    return r;
}
const Record<PhysicalAddress>& json_record(Tag<PhysicalAddress>) {
    using T = PhysicalAddress;
    static const Record<T> r("PhysicalAddress", F(T, street), F(T, city), F(T, state), F(T, countryOrRegion),
                             F(T, postalCode));
    return r;
}
const Record<GeoCoordinates>& json_record(Tag<GeoCoordinates>) {
    static const Record<GeoCoordinates> r("GeoCoordinates", F(GeoCoordinates, latitude),
                                          F(GeoCoordinates, longitude));
    return r;
}
const Record<Location>& json_record(Tag<Location>) {
    using T = Location;
    static const Record<T> r("Location", F(T, displayName), F(T, locationType), F(T, uniqueId), F(T, uniqueIdType),
                             F(T, address), F(T, coordinates));
    return r;
}
const Record<DateTimeTimeZone>& json_record(Tag<DateTimeTimeZone>) {
    static const Record<DateTimeTimeZone> r("DateTimeTimeZone", F(DateTimeTimeZone, dateTime),
                                            F(DateTimeTimeZone, timeZone));
    return r;
}
const Record<ItemBody>& json_record(Tag<ItemBody>) {
    static const Record<ItemBody> r("ItemBody", F(ItemBody, contentType), F(ItemBody, content));
    return r;
}
const Record<RemovedInfo>& json_record(Tag<RemovedInfo>) {
    static const Record<RemovedInfo> r("RemovedInfo", F(RemovedInfo, reason));
    return r;
}

const Record<CalendarEvent>& json_record(Tag<CalendarEvent>) {
    using T = CalendarEvent;
    static const Record<T> r("CalendarEvent", F(T, id), field("@removed", &T::removed), F(T, subject),
                             F(T, bodyPreview), F(T, body), F(T, start), F(T, end), F(T, location), F(T, locations),
                             F(T, isAllDay), F(T, isCancelled), F(T, isOnlineMeeting), F(T, onlineMeeting),
                             F(T, onlineMeetingUrl), F(T, organizer), F(T, attendees), F(T, categories),
                             F(T, importance), F(T, sensitivity), F(T, showAs), F(T, responseStatus), F(T, webLink),
                             F(T, seriesMasterId), F(T, recurrence), F(T, createdDateTime),
                             F(T, lastModifiedDateTime), F(T, type), F(T, iCalUId));
    return r;
}

const Record<Calendar>& json_record(Tag<Calendar>) {
    using T = Calendar;
    static const Record<T> r("Calendar", F(T, id), F(T, name), F(T, color), F(T, isDefaultCalendar), F(T, canShare),
                             F(T, canViewPrivateItems), F(T, canEdit), F(T, owner), F(T, isShared));
    return r;
}

const Record<EventAttachment>& json_record(Tag<EventAttachment>) {
    using T = EventAttachment;
    static const Record<T> r("EventAttachment", F(T, id), field("@odata.type", &T::odataType), F(T, name),
                             F(T, contentType), F(T, size), F(T, isInline), F(T, contentId), F(T, contentBytes));
    return r;
}

const Record<SearchHit>& json_record(Tag<SearchHit>) {
    static const Record<SearchHit> r("SearchHit", F(SearchHit, hitId), F(SearchHit, resource));
    return r;
}
const Record<SearchHitsContainer>& json_record(Tag<SearchHitsContainer>) {
    using T = SearchHitsContainer;
    static const Record<T> r("SearchHitsContainer", F(T, hits), F(T, total), F(T, moreResultsAvailable).or_default());
    return r;
}
const Record<SearchResponseItem>& json_record(Tag<SearchResponseItem>) {
    static const Record<SearchResponseItem> r("SearchResponseItem",
                                              F(SearchResponseItem, hitsContainers).or_default());
    return r;
}
const Record<SearchQueryResponse>& json_record(Tag<SearchQueryResponse>) {
    static const Record<SearchQueryResponse> r("SearchQueryResponse", F(SearchQueryResponse, value).or_default());
    return r;
}

const Record<OnlineMeetingTranscript>& json_record(Tag<OnlineMeetingTranscript>) {
    using T = OnlineMeetingTranscript;
    static const Record<T> r("OnlineMeetingTranscript", F(T, id), F(T, createdDateTime), F(T, transcriptContentUrl),
                             F(T, meetingOrganizerId));
    return r;
}
const Record<OnlineMeetingResource>& json_record(Tag<OnlineMeetingResource>) {
    static const Record<OnlineMeetingResource> r("OnlineMeetingResource", F(OnlineMeetingResource, id),
                                                 F(OnlineMeetingResource, joinWebUrl));
    return r;
}

const Record<AttendeeInfo>& json_record(Tag<AttendeeInfo>) {
    using T = AttendeeInfo;
    static const Record<T> r("AttendeeInfo", F(T, name), F(T, email), F(T, attendee_type), F(T, response));
    return r;
}
const Record<CalendarEventDetails>& json_record(Tag<CalendarEventDetails>) {
    using T = CalendarEventDetails;
    static const Record<T> r("CalendarEventDetails", F(T, id), F(T, subject), F(T, body_content), F(T, body_preview),
                             F(T, start_datetime), F(T, end_datetime), F(T, start_timezone), F(T, end_timezone),
                             F(T, location), F(T, is_all_day), F(T, is_online_meeting), F(T, online_meeting_url),
                             F(T, organizer_name), F(T, organizer_email), F(T, attendees), F(T, categories),
                             F(T, importance), F(T, sensitivity), F(T, show_as), F(T, web_link), F(T, calendar_name),
                             F(T, is_shared_calendar));
    return r;
}

#undef F

CalendarEventDetails calendar_event_details(const CalendarEvent& e) {
    CalendarEventDetails d;
    d.id = e.id;
    d.subject = e.subject.value_or("");
    if (e.body) d.body_content = e.body->content;
    d.body_preview = e.bodyPreview;
    if (e.start) {
        d.start_datetime = e.start->dateTime;
        d.start_timezone = e.start->timeZone;
    }
    if (e.end) {
        d.end_datetime = e.end->dateTime;
        d.end_timezone = e.end->timeZone;
    }
    if (e.location) d.location = e.location->displayName;
    d.is_all_day = e.isAllDay.value_or(false);
    d.is_online_meeting = e.isOnlineMeeting.value_or(false);
    d.online_meeting_url = e.onlineMeetingUrl;
    if (!d.online_meeting_url && e.onlineMeeting) d.online_meeting_url = e.onlineMeeting->joinUrl;
    if (e.organizer && e.organizer->emailAddress) {
        d.organizer_name = e.organizer->emailAddress->name;
        d.organizer_email = e.organizer->emailAddress->address;
    }
    if (e.attendees) {
        for (const auto& a : *e.attendees) {
            // An attendee without an address record names no one: it is left out.
            if (!a.emailAddress) continue;
            AttendeeInfo info;
            info.name = a.emailAddress->name.value_or("");
            info.email = a.emailAddress->address.value_or("");
            info.attendee_type = a.type.value_or("required");
            info.response = a.status && a.status->response ? *a.status->response : "none";
            d.attendees.push_back(std::move(info));
        }
    }
    d.categories = e.categories.value_or(std::vector<std::string>{});
    d.importance = e.importance.value_or("normal");
    d.sensitivity = e.sensitivity.value_or("normal");
    d.show_as = e.showAs.value_or("busy");
    d.web_link = e.webLink;
    return d;
}

core::Result<CalendarEvent> calendar_event_from_value(const core::Json& value) {
    return core::json::record_from_json<CalendarEvent>(value);
}

}  // namespace lumora::graph
