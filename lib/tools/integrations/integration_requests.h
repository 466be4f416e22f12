// The argument types of the Microsoft 365 tools (calendar, meeting transcripts, mail, Teams, OneNote, integration
// sync) and of the organisation-navigation tools. Decoding applies no defaults: those the descriptions announce
// belong to the handlers.
//
// Thread-safety: plain values; the descriptors are immutable function-local statics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/request_record.h"

namespace lumora::tools {

struct SearchCalendarRequest {
    std::optional<std::string> query;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::string> attendee;
    std::optional<std::string> time_of_day;
    std::optional<std::int32_t> limit;
    std::optional<std::int32_t> offset;
};

struct GetEventDetailsRequest {
    std::string event_id;
};

struct ListMeetingTranscriptsRequest {
    std::string event_id;
};

struct GetMeetingTranscriptSegmentRequest {
    std::string event_id;
    std::optional<std::string> transcript_id;
    std::optional<std::uint32_t> start_minute;
    std::optional<std::uint32_t> end_minute;
};

struct SearchMeetingTranscriptRequest {
    std::string event_id;
    std::string query;
    std::optional<std::string> transcript_id;
};

struct SearchEmailsRequest {
    std::optional<std::string> query;
    std::optional<std::string> folder;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::string> sender;
    std::optional<std::int32_t> limit;
};

struct GetEmailContentRequest {
    std::vector<std::string> email_ids;
};

struct SearchMessagesRequest {
    std::optional<std::string> query = {};
    std::optional<std::string> channel = {};
    std::optional<std::string> team = {};
    std::optional<std::string> chat_id = {};
    std::optional<std::int32_t> limit = {};
};

struct GetMessageContentRequest {
    std::string message_id;
    std::optional<std::int32_t> context_messages;
};

struct SearchNotesRequest {
    std::optional<std::string> query;
    std::optional<std::string> notebook;
    std::optional<std::string> section;
    std::optional<std::int32_t> limit;
};

struct GetNoteContentRequest {
    std::string page_id;
};

struct SyncIntegrationRequest {
    std::string integration;
};

struct GetUserProfileRequest {
    std::string user_id;
    std::optional<bool> include_manager;
    std::optional<bool> include_direct_reports;
};

struct SearchPeopleRequest {
    std::string query;
    std::optional<std::int32_t> limit;
};

LUMORA_TOOLS_RECORD(SearchCalendarRequest)
LUMORA_TOOLS_RECORD(GetEventDetailsRequest)
LUMORA_TOOLS_RECORD(ListMeetingTranscriptsRequest)
LUMORA_TOOLS_RECORD(GetMeetingTranscriptSegmentRequest)
LUMORA_TOOLS_RECORD(SearchMeetingTranscriptRequest)
LUMORA_TOOLS_RECORD(SearchEmailsRequest)
LUMORA_TOOLS_RECORD(GetEmailContentRequest)
LUMORA_TOOLS_RECORD(SearchMessagesRequest)
LUMORA_TOOLS_RECORD(GetMessageContentRequest)
LUMORA_TOOLS_RECORD(SearchNotesRequest)
LUMORA_TOOLS_RECORD(GetNoteContentRequest)
LUMORA_TOOLS_RECORD(SyncIntegrationRequest)
LUMORA_TOOLS_RECORD(GetUserProfileRequest)
LUMORA_TOOLS_RECORD(SearchPeopleRequest)

}  // namespace lumora::tools
