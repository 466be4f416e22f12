#include "tools/integrations/integrations_server.h"

#include "tools/bind_operation.h"

namespace lumora::tools {

RouteTable integration_tool_schemas(std::shared_ptr<IntegrationOperations> ops) {
    using I = IntegrationOperations;
    RouteTable table;
    table.add_tool_route(bind_route(
        "search_calendar",
        "Search calendar events. With a text `query`, results are relevance-ranked across the entire calendar "
        "(Microsoft Search); `start_date`/`end_date` then narrow the results. Without a query, fetches the explicit "
        "date range, or today if none is given. Use `start_date='NOW'` for from-today (capped at 90 days unless "
        "`end_date` is set). The response includes `searched_window` (echoes the effective range and a "
        "`capped_to_90_days` flag), `has_more` and `total_estimated` (Search API only) plus a `next_offset` when "
        "more results exist; pass it back as `offset` to paginate. A `hint` field describes what to do next when "
        "results were truncated.",
        ops, &I::search_calendar));
    table.add_tool_route(bind_route(
        "get_event_details", "Get full details of a calendar event: attendees, body, location, and meeting URL", ops,
        &I::get_event_details));
    table.add_tool_route(bind_route(
        "list_meeting_transcripts",
        "List transcripts available for a Teams online meeting (by calendar event id). Returns metadata only: "
        "duration, speakers, turn count, and a 3-turn preview. ALWAYS call this first before fetching transcript "
        "content — long meetings can have huge transcripts.",
        ops, &I::list_meeting_transcripts));
    table.add_tool_route(bind_route(
        "get_meeting_transcript_segment",
        "Fetch a chronological slice of a Teams meeting transcript by minute range. With no range, returns the full "
        "transcript when short (<=30min) or the first 20 minutes when long (has_more=true). Use for 'show me the "
        "start/end/middle of the meeting' questions.",
        ops, &I::get_meeting_transcript_segment));
    table.add_tool_route(bind_route(
        "search_meeting_transcript",
        "Find speaker turns matching a keyword within a Teams meeting transcript. Returns matched cues with "
        "surrounding context. Use for 'what did they say about X' questions instead of pulling the whole "
        "transcript.",
        ops, &I::search_meeting_transcript));
    table.add_tool_route(bind_route(
        "search_emails",
        "Search emails by query, date range, and/or sender. Returns recent emails if no filters provided.", ops,
        &I::search_emails));
    table.add_tool_route(bind_route("get_email_content", "Get full content of specific emails by their numeric IDs",
                                    ops, &I::get_email_content));
    table.add_tool_route(bind_route(
        "search_messages",
        "Search Teams messages by query across all chats and channels. Returns message previews with sender and "
        "timestamp.",
        ops, &I::search_messages));
    table.add_tool_route(bind_route(
        "get_message_content",
        "Get a Teams message with its surrounding conversation context for full thread view", ops,
        &I::get_message_content));
    table.add_tool_route(bind_route(
        "search_notes", "Search OneNote pages by query. Supports filtering by notebook and section names.", ops,
        &I::search_notes));
    table.add_tool_route(bind_route("get_note_content", "Get full content of a specific OneNote page by its page ID",
                                    ops, &I::get_note_content));
    table.add_tool_route(bind_route(
        "sync_integration",
        "Synchronize an integration to fetch latest data. Valid values: 'email', 'teams', 'onenote', 'onedrive', "
        "'files'. Calendar is NOT supported — it reads from Microsoft Graph in real time, so calling this with "
        "'calendar' will return an error. Blocks until sync completes.",
        ops, &I::sync_integration));
    return table;
}

RouteTable orgnav_tool_schemas(std::shared_ptr<OrgNavOperations> ops) {
    using O = OrgNavOperations;
    RouteTable table;
    table.add_tool_route(bind_parameterless_route(
        "get_my_profile", "Get the current user's profile: name, email, job title, department, office, phone", ops,
        &O::get_my_profile));
    table.add_tool_route(
        bind_parameterless_route("get_my_manager", "Get the current user's direct manager profile", ops, &O::get_my_manager));
    table.add_tool_route(bind_parameterless_route(
        "get_my_direct_reports", "Get list of people who report directly to the current user", ops,
        &O::get_my_direct_reports));
    table.add_tool_route(bind_route(
        "get_user_profile",
        "Get complete profile of a user by ID or email. Returns: name, email, job_title, department, "
        "office_location, phone. Optionally includes manager and direct_reports.",
        ops, &O::get_user_profile));
    table.add_tool_route(bind_route(
        "search_people",
        "Search people by name, title or department. Returns list of matches with: id, name, email, job_title, "
        "department, office_location. Use the returned ID with get_user_profile for full details.",
        ops, &O::search_people));
    return table;
}

}  // namespace lumora::tools
