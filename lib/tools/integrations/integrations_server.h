// The Microsoft 365 tool servers' side in the hub: the operations of the integrations server (calendar, meeting
// transcripts, mail, Teams, OneNote, integration sync) and of the organisation-navigation server, declared here
// and built with the Microsoft 365 tools, and the route tables of their tools.
//
// Each operation returns the tool's result text; Graph and other failures are reported inside that text.
//
// Thread-safety: implementations must allow calls from several threads at once.
#pragma once

#include <memory>
#include <string>

#include "core/concurrency/cancellation_token.h"
#include "tools/integrations/integration_requests.h"
#include "tools/route_table.h"

namespace lumora::tools {

class IntegrationOperations {
public:
    virtual ~IntegrationOperations() = default;
    using Token = core::CancellationToken;
    virtual std::string search_calendar(const SearchCalendarRequest&, const Token&) = 0;
    virtual std::string get_event_details(const GetEventDetailsRequest&, const Token&) = 0;
    virtual std::string list_meeting_transcripts(const ListMeetingTranscriptsRequest&, const Token&) = 0;
    virtual std::string get_meeting_transcript_segment(const GetMeetingTranscriptSegmentRequest&, const Token&) = 0;
    virtual std::string search_meeting_transcript(const SearchMeetingTranscriptRequest&, const Token&) = 0;
    virtual std::string search_emails(const SearchEmailsRequest&, const Token&) = 0;
    virtual std::string get_email_content(const GetEmailContentRequest&, const Token&) = 0;
    virtual std::string search_messages(const SearchMessagesRequest&, const Token&) = 0;
    virtual std::string get_message_content(const GetMessageContentRequest&, const Token&) = 0;
    virtual std::string search_notes(const SearchNotesRequest&, const Token&) = 0;
    virtual std::string get_note_content(const GetNoteContentRequest&, const Token&) = 0;
    // Waits for the synchronisation to end (the token stops the wait).
    virtual std::string sync_integration(const SyncIntegrationRequest&, const Token&) = 0;
};

class OrgNavOperations {
public:
    virtual ~OrgNavOperations() = default;
    using Token = core::CancellationToken;
    virtual std::string get_my_profile(const Token&) = 0;
    virtual std::string get_my_manager(const Token&) = 0;
    virtual std::string get_my_direct_reports(const Token&) = 0;
    virtual std::string get_user_profile(const GetUserProfileRequest&, const Token&) = 0;
    virtual std::string search_people(const SearchPeopleRequest&, const Token&) = 0;
};

// Route tables in registration order; the routes call the given operations.
RouteTable integration_tool_schemas(std::shared_ptr<IntegrationOperations> operations);
RouteTable orgnav_tool_schemas(std::shared_ptr<OrgNavOperations> operations);

}  // namespace lumora::tools
