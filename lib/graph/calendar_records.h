// Calendar records as Microsoft Graph sends them: the event (`CalendarEvent`, 28 fields, only `id` required) with
// its nested records, calendars, event attachments, Search API answers and online-meeting transcripts, plus the
// event details the front end shows.
//
// Keys are Graph's camelCase keys. Written back (`write_record`), an event keeps every key in declaration order with
// null for what is not set: that is the form the response cache stores, and it reads back equal.
// The calendar's `Recipient`/`EmailAddress` are distinct from the mail records of the same shape (their names
// appear in reading errors).
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "core/json/record.h"

namespace lumora::graph {

using OptText = std::optional<std::string>;
using OptTexts = std::optional<std::vector<std::string>>;

struct EmailAddress {
    OptText name;
    OptText address;
    bool operator==(const EmailAddress&) const = default;
};
struct Recipient {
    std::optional<EmailAddress> emailAddress;
    bool operator==(const Recipient&) const = default;
};
struct ResponseStatus {
    OptText response;
    OptText time;
    bool operator==(const ResponseStatus&) const = default;
};
struct Attendee {
    std::optional<EmailAddress> emailAddress;
    OptText type;
    std::optional<ResponseStatus> status;
    bool operator==(const Attendee&) const = default;
};
struct RecurrencePattern {
    OptText type;
    std::optional<std::int32_t> interval;
    OptTexts daysOfWeek;
    std::optional<std::int32_t> dayOfMonth;
    std::optional<std::int32_t> month;
    OptText firstDayOfWeek;
    OptText index;
    bool operator==(const RecurrencePattern&) const = default;
};
struct RecurrenceRange {
    OptText type;
    OptText startDate;
    OptText endDate;
    OptText recurrenceTimeZone;
    std::optional<std::int32_t> numberOfOccurrences;
    bool operator==(const RecurrenceRange&) const = default;
};
struct PatternedRecurrence {
    std::optional<RecurrencePattern> pattern;
    std::optional<RecurrenceRange> range;
    bool operator==(const PatternedRecurrence&) const = default;
};
struct OnlineMeetingInfo {
    OptText joinUrl;
    OptText conferenceId;
    OptText tollNumber;
    OptTexts tollFreeNumbers;
    bool operator==(const OnlineMeetingInfo&) const = default;
};
struct PhysicalAddress {
    OptText street;
    OptText city;
    OptText state;
    OptText countryOrRegion;
    OptText postalCode;
    bool operator==(const PhysicalAddress&) const = default;
};
struct GeoCoordinates {
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool operator==(const GeoCoordinates&) const = default;
};
struct Location {
    OptText displayName;
    OptText locationType;
    OptText uniqueId;
    OptText uniqueIdType;
    std::optional<PhysicalAddress> address;
    std::optional<GeoCoordinates> coordinates;
    bool operator==(const Location&) const = default;
};
struct DateTimeTimeZone {
    std::string dateTime;
    std::string timeZone;
    bool operator==(const DateTimeTimeZone&) const = default;
};
struct ItemBody {
    OptText contentType;
    OptText content;
    bool operator==(const ItemBody&) const = default;
};
struct RemovedInfo {
    std::string reason;
    bool operator==(const RemovedInfo&) const = default;
};

struct CalendarEvent {
    std::string id;
    std::optional<RemovedInfo> removed;
    OptText subject;
    OptText bodyPreview;
    std::optional<ItemBody> body;
    std::optional<DateTimeTimeZone> start;
    std::optional<DateTimeTimeZone> end;
    std::optional<Location> location;
    std::optional<std::vector<Location>> locations;
    std::optional<bool> isAllDay;
    std::optional<bool> isCancelled;
    std::optional<bool> isOnlineMeeting;
    std::optional<OnlineMeetingInfo> onlineMeeting;
    OptText onlineMeetingUrl;
    std::optional<Recipient> organizer;
    std::optional<std::vector<Attendee>> attendees;
    OptTexts categories;
    OptText importance;
    OptText sensitivity;
    OptText showAs;
    std::optional<ResponseStatus> responseStatus;
    OptText webLink;
    OptText seriesMasterId;
    std::optional<PatternedRecurrence> recurrence;
    OptText createdDateTime;
    OptText lastModifiedDateTime;
    OptText type;
    OptText iCalUId;
    bool operator==(const CalendarEvent&) const = default;
};

struct Calendar {
    std::string id;
    std::string name;
    OptText color;
    std::optional<bool> isDefaultCalendar;
    std::optional<bool> canShare;
    std::optional<bool> canViewPrivateItems;
    std::optional<bool> canEdit;
    std::optional<EmailAddress> owner;
    std::optional<bool> isShared;
    bool operator==(const Calendar&) const = default;
};

struct EventAttachment {
    std::string id;
    OptText odataType;
    OptText name;
    OptText contentType;
    std::optional<std::int64_t> size;
    std::optional<bool> isInline;
    OptText contentId;
    OptText contentBytes;
};

struct SearchHit {
    OptText hitId;
    core::Json resource;
};
struct SearchHitsContainer {
    std::optional<std::vector<SearchHit>> hits;
    std::optional<std::uint32_t> total;
    bool moreResultsAvailable = false;
};
struct SearchResponseItem {
    std::vector<SearchHitsContainer> hitsContainers;
};
struct SearchQueryResponse {
    std::vector<SearchResponseItem> value;
};

struct OnlineMeetingTranscript {
    std::string id;
    OptText createdDateTime;
    OptText transcriptContentUrl;
    OptText meetingOrganizerId;
};
struct OnlineMeetingResource {
    std::string id;
    OptText joinWebUrl;
};

// The event as the front end shows it (snake_case keys, defaults filled in).
struct AttendeeInfo {
    std::string name;
    std::string email;
    std::string attendee_type;
    std::string response;
};
struct CalendarEventDetails {
    std::string id;
    std::string subject;
    OptText body_content;
    OptText body_preview;
    std::string start_datetime;
    std::string end_datetime;
    OptText start_timezone;
    OptText end_timezone;
    OptText location;
    bool is_all_day = false;
    bool is_online_meeting = false;
    OptText online_meeting_url;
    OptText organizer_name;
    OptText organizer_email;
    std::vector<AttendeeInfo> attendees;
    std::vector<std::string> categories;
    std::string importance;
    std::string sensitivity;
    std::string show_as;
    OptText web_link;
    OptText calendar_name;
    bool is_shared_calendar = false;
};

CalendarEventDetails calendar_event_details(const CalendarEvent& event);

// An event from a parsed value (a Search API hit's resource): same rules, no positions in errors.
core::Result<CalendarEvent> calendar_event_from_value(const core::Json& value);

#define LUMORA_GRAPH_RECORD(T) const core::json::Record<T>& json_record(core::json::Tag<T>);
LUMORA_GRAPH_RECORD(EmailAddress)
LUMORA_GRAPH_RECORD(Recipient)
LUMORA_GRAPH_RECORD(ResponseStatus)
LUMORA_GRAPH_RECORD(Attendee)
LUMORA_GRAPH_RECORD(RecurrencePattern)
LUMORA_GRAPH_RECORD(RecurrenceRange)
LUMORA_GRAPH_RECORD(PatternedRecurrence)
LUMORA_GRAPH_RECORD(OnlineMeetingInfo)
LUMORA_GRAPH_RECORD(PhysicalAddress)
LUMORA_GRAPH_RECORD(GeoCoordinates)
LUMORA_GRAPH_RECORD(Location)
LUMORA_GRAPH_RECORD(DateTimeTimeZone)
LUMORA_GRAPH_RECORD(ItemBody)
LUMORA_GRAPH_RECORD(RemovedInfo)
LUMORA_GRAPH_RECORD(CalendarEvent)
LUMORA_GRAPH_RECORD(Calendar)
LUMORA_GRAPH_RECORD(EventAttachment)
LUMORA_GRAPH_RECORD(SearchHit)
LUMORA_GRAPH_RECORD(SearchHitsContainer)
LUMORA_GRAPH_RECORD(SearchResponseItem)
LUMORA_GRAPH_RECORD(SearchQueryResponse)
LUMORA_GRAPH_RECORD(OnlineMeetingTranscript)
LUMORA_GRAPH_RECORD(OnlineMeetingResource)
LUMORA_GRAPH_RECORD(AttendeeInfo)
LUMORA_GRAPH_RECORD(CalendarEventDetails)

}  // namespace lumora::graph
