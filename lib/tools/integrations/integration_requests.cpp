#include "tools/integrations/integration_requests.h"

namespace lumora::tools {

using core::json::field;
using core::json::Record;
using core::json::Tag;

namespace {
constexpr const char* kEventIdFromSearch = "Microsoft Graph event id returned by search_calendar / get_event_details";
constexpr const char* kTranscriptId =
    "Optional transcript id from list_meeting_transcripts. If omitted, the most recent transcript is used.";
constexpr const char* kMaxResults20 = "Max results (default: 20)";
constexpr const char* kSearchQuery = "Search query";
}  // namespace

const Record<SearchCalendarRequest>& json_record(Tag<SearchCalendarRequest>) {
    using T = SearchCalendarRequest;
    static const Record<T> record(
        "SearchCalendarRequest",
        field("query", &T::query)
            .describe("Free-text search across event subject, body, attendees and organizer. When set, results are "
                      "ranked by relevance across the entire calendar; date filters become a narrowing filter."),
        field("start_date", &T::start_date)
            .describe("Start date (YYYY-MM-DD). Use 'NOW' for from-today; when 'NOW' is used without end_date, the "
                      "window is capped at 90 days."),
        field("end_date", &T::end_date)
            .describe("End date (YYYY-MM-DD). Optional. Without a query, the date range is fetched directly from the "
                      "calendar; with a query, it narrows the relevance-ranked results."),
        field("attendee", &T::attendee).describe("Filter by attendee email or display name (substring match)."),
        field("time_of_day", &T::time_of_day)
            .describe("Filter by time of day: 'morning' (6-12), 'afternoon' (12-18), 'evening' (18-22)."),
        field("limit", &T::limit).describe("Max results (1-50, default 20)."),
        field("offset", &T::offset)
            .describe("Offset for pagination when `has_more=true` in a prior response. Only applies when `query` is "
                      "set (Search API). Ignored otherwise."));
    return record;
}

const Record<GetEventDetailsRequest>& json_record(Tag<GetEventDetailsRequest>) {
    using T = GetEventDetailsRequest;
    static const Record<T> record(
        "GetEventDetailsRequest",
        field("event_id", &T::event_id).describe("Microsoft Graph event id (string) returned by search_calendar"));
    return record;
}

const Record<ListMeetingTranscriptsRequest>& json_record(Tag<ListMeetingTranscriptsRequest>) {
    using T = ListMeetingTranscriptsRequest;
    static const Record<T> record("ListMeetingTranscriptsRequest",
                                  field("event_id", &T::event_id).describe(kEventIdFromSearch));
    return record;
}

const Record<GetMeetingTranscriptSegmentRequest>& json_record(Tag<GetMeetingTranscriptSegmentRequest>) {
    using T = GetMeetingTranscriptSegmentRequest;
    static const Record<T> record(
        "GetMeetingTranscriptSegmentRequest", field("event_id", &T::event_id).describe(kEventIdFromSearch),
        field("transcript_id", &T::transcript_id).describe(kTranscriptId).or_default(),
        field("start_minute", &T::start_minute)
            .describe("Optional start of the time window in minutes from meeting start.")
            .or_default(),
        field("end_minute", &T::end_minute)
            .describe("Optional end of the time window in minutes from meeting start.")
            .or_default());
    return record;
}

const Record<SearchMeetingTranscriptRequest>& json_record(Tag<SearchMeetingTranscriptRequest>) {
    using T = SearchMeetingTranscriptRequest;
    static const Record<T> record(
        "SearchMeetingTranscriptRequest", field("event_id", &T::event_id).describe(kEventIdFromSearch),
        field("query", &T::query).describe("Substring (case-insensitive) to search across speaker turns"),
        field("transcript_id", &T::transcript_id).describe(kTranscriptId).or_default());
    return record;
}

const Record<SearchEmailsRequest>& json_record(Tag<SearchEmailsRequest>) {
    using T = SearchEmailsRequest;
    static const Record<T> record(
        "SearchEmailsRequest", field("query", &T::query).describe("Search query (empty for recent)"),
        field("folder", &T::folder).describe("Filter by folder"),
        field("start_date", &T::start_date).describe("Filter emails received on or after this date. Format: YYYY-MM-DD"),
        field("end_date", &T::end_date).describe("Filter emails received before this date. Format: YYYY-MM-DD"),
        field("sender", &T::sender).describe("Filter by sender name or email address (partial match)"),
        field("limit", &T::limit).describe(kMaxResults20));
    return record;
}

const Record<GetEmailContentRequest>& json_record(Tag<GetEmailContentRequest>) {
    using T = GetEmailContentRequest;
    static const Record<T> record("GetEmailContentRequest", field("email_ids", &T::email_ids).describe("Email IDs (max 5)"));
    return record;
}

const Record<SearchMessagesRequest>& json_record(Tag<SearchMessagesRequest>) {
    using T = SearchMessagesRequest;
    static const Record<T> record(
        "SearchMessagesRequest", field("query", &T::query).describe(kSearchQuery),
        field("channel", &T::channel).describe("Filter by channel name"),
        field("team", &T::team).describe("Filter by team name"),
        field("chat_id", &T::chat_id).describe("Filter by chat ID (from context) to search only within that chat"),
        field("limit", &T::limit).describe(kMaxResults20));
    return record;
}

const Record<GetMessageContentRequest>& json_record(Tag<GetMessageContentRequest>) {
    using T = GetMessageContentRequest;
    static const Record<T> record(
        "GetMessageContentRequest", field("message_id", &T::message_id).describe("Message ID"),
        field("context_messages", &T::context_messages).describe("Number of context messages before/after (default: 5)"));
    return record;
}

const Record<SearchNotesRequest>& json_record(Tag<SearchNotesRequest>) {
    using T = SearchNotesRequest;
    static const Record<T> record("SearchNotesRequest", field("query", &T::query).describe(kSearchQuery),
                                  field("notebook", &T::notebook).describe("Filter by notebook name"),
                                  field("section", &T::section).describe("Filter by section name"),
                                  field("limit", &T::limit).describe(kMaxResults20));
    return record;
}

const Record<GetNoteContentRequest>& json_record(Tag<GetNoteContentRequest>) {
    using T = GetNoteContentRequest;
    static const Record<T> record("GetNoteContentRequest", field("page_id", &T::page_id).describe("Page ID"));
    return record;
}

const Record<SyncIntegrationRequest>& json_record(Tag<SyncIntegrationRequest>) {
    using T = SyncIntegrationRequest;
    static const Record<T> record(
        "SyncIntegrationRequest",
        field("integration", &T::integration)
            .describe("Integration to synchronize: 'email', 'teams', 'onenote', 'onedrive', 'files'. Calendar is NOT "
                      "a valid value — it reads from Microsoft Graph in real time and does not require syncing."));
    return record;
}

const Record<GetUserProfileRequest>& json_record(Tag<GetUserProfileRequest>) {
    using T = GetUserProfileRequest;
    static const Record<T> record("GetUserProfileRequest", field("user_id", &T::user_id).describe("User ID or email"),
                                  field("include_manager", &T::include_manager).describe("Include manager info"),
                                  field("include_direct_reports", &T::include_direct_reports)
                                      .describe("Include direct reports"));
    return record;
}

const Record<SearchPeopleRequest>& json_record(Tag<SearchPeopleRequest>) {
    using T = SearchPeopleRequest;
    static const Record<T> record("SearchPeopleRequest",
                                  field("query", &T::query).describe("Search by name, title, or department"),
                                  field("limit", &T::limit).describe("Max results (default: 10)"));
    return record;
}

}  // namespace lumora::tools
