// The Graph requests of the directory, calendars, events, OneNote, Teams, OneDrive and online meetings, each a
// free function over a GraphClient. Every caller-supplied id goes into its path as one percent-encoded segment;
// counts asked for (`top`) are clamped to at least 1 and to the service's limit.
//
// Thread-safety: as GraphClient; the functions keep no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/calendar_records.h"
#include "graph/content_records.h"
#include "graph/graph_client.h"
#include "graph/list_pages.h"

namespace lumora::graph {

// ---- Directory
core::Result<GraphUser> get_my_profile(const GraphClient& client);
// Not set when the user has no manager (404).
core::Result<std::optional<GraphUser>> get_my_manager(const GraphClient& client);
core::Result<GraphUser> get_user(const GraphClient& client, std::string_view user_id);
core::Result<std::optional<GraphUser>> get_user_manager(const GraphClient& client, std::string_view user_id);
// The first page only.
core::Result<std::vector<GraphUser>> get_my_direct_reports(const GraphClient& client);
core::Result<std::vector<GraphUser>> get_direct_reports(const GraphClient& client, std::string_view user_id);
// `top` clamped to 1..100.
core::Result<std::vector<GraphPerson>> search_people(const GraphClient& client, std::string_view query, int top);

// ---- Calendars and events
extern const std::string_view event_select_fields;  // the 27 event keys, comma-separated
core::Result<std::vector<Calendar>> list_calendars(const GraphClient& client);
// Events between `start` and `end` ("2025-03-01T00:00:00"), every page, times in UTC.
core::Result<std::vector<CalendarEvent>> get_calendar_view(const GraphClient& client, std::string_view start,
                                                           std::string_view end,
                                                           const std::optional<std::string>& calendar_id = {});
core::Result<CalendarEvent> get_event(const GraphClient& client, std::string_view event_id);
// The first page of the event's attachments; one send.
core::Result<std::vector<EventAttachment>> get_event_attachments(const GraphClient& client, std::string_view event_id);

struct EventSearchPage {
    std::vector<CalendarEvent> events;
    std::optional<std::int64_t> total;  // summed over the hit containers
    bool more = false;
};
// POST /search/query for events; `size` clamped to 1..500. Hits whose resource does not read are skipped.
core::Result<EventSearchPage> search_events(const GraphClient& client, std::string_view query, int from, int size);

// ---- OneNote (every page followed)
core::Result<std::vector<Notebook>> list_notebooks(const GraphClient& client);
core::Result<std::vector<Section>> list_notebook_sections(const GraphClient& client, std::string_view notebook_id);
core::Result<std::vector<Page>> list_section_pages(const GraphClient& client, std::string_view section_id);
// One page's record; one send.
core::Result<Page> get_page(const GraphClient& client, std::string_view page_id);
// The page's HTML (Accept: text/html).
core::Result<std::string> get_page_content(const GraphClient& client, std::string_view page_id);

// ---- Teams. Chat message pages ask for at most 50 (the service's limit) and follow next links up to
// `max_items`. A cancelled token ends a listing while it waits for the service.
core::Result<std::vector<Team>> list_joined_teams(const GraphClient& client,
                                                   const core::CancellationToken& cancel = core::CancellationToken::never());
core::Result<std::vector<Channel>> list_team_channels(const GraphClient& client, std::string_view team_id,
                                                      const core::CancellationToken& cancel = core::CancellationToken::never());
core::Result<std::vector<Chat>> list_chats(const GraphClient& client, int limit,
                                           const core::CancellationToken& cancel = core::CancellationToken::never());
// Every chat, all pages.
core::Result<std::vector<Chat>> list_all_chats(const GraphClient& client);
core::Result<std::vector<ChatMember>> list_chat_members(const GraphClient& client, std::string_view chat_id,
                                                        const core::CancellationToken& cancel = core::CancellationToken::never());
// `since`: only messages modified after it ("2025-01-31T10:00:00Z"), newest first.
core::Result<std::vector<TeamsMessage>> list_chat_messages(const GraphClient& client, std::string_view chat_id,
                                                           int max_items,
                                                           const std::optional<std::string>& since = {},
                                                           const core::CancellationToken& cancel = core::CancellationToken::never());
core::Result<std::vector<TeamsMessage>> list_channel_messages(const GraphClient& client, std::string_view team_id,
                                                              std::string_view channel_id, int max_items,
                                                              const core::CancellationToken& cancel = core::CancellationToken::never());
// The same listings, telling whether they reached their end: only a complete listing shows which messages are
// gone.
template <class T>
struct Listing {
    std::vector<T> items;
    bool complete = true;
    // Why an incomplete listing stopped when the service is at fault (a next link back to a page already read, or
    // the page cap reached), as "Graph listing did not reach its end: {why}"; absent when it stopped at the
    // caller's bound.
    std::optional<std::string> fault;
};
// The OneNote listings, telling whether they are whole: an item that did not read leaves its listing incomplete
// (the missing one may be any of them), and only a complete listing shows what is gone. A listing stopped before its
// end fails, as the list_ forms do.
core::Result<Listing<Notebook>> notebook_listing(const GraphClient& client);
core::Result<Listing<Section>> notebook_section_listing(const GraphClient& client, std::string_view notebook_id);
core::Result<Listing<Page>> section_page_listing(const GraphClient& client, std::string_view section_id);
// The chats up to `limit` (pages of at most 50), telling whether the listing reached its end.
core::Result<Listing<Chat>> chat_listing(const GraphClient& client, int limit,
                                         const core::CancellationToken& cancel = core::CancellationToken::never());
// The chat's messages changed after `since` and, with `before`, changed at or before that time (an older stretch
// read back from where an earlier listing stopped, its edge's time included), newest first.
core::Result<Listing<TeamsMessage>> chat_message_listing(const GraphClient& client, std::string_view chat_id,
                                                         int max_items, const std::optional<std::string>& since = {},
                                                         const core::CancellationToken& cancel = core::CancellationToken::never(),
                                                         const std::optional<std::string>& before = {});
core::Result<Listing<TeamsMessage>> channel_message_listing(const GraphClient& client, std::string_view team_id,
                                                            std::string_view channel_id, int max_items,
                                                            const core::CancellationToken& cancel = core::CancellationToken::never());

// The user's photo bytes and type; one send.
core::Result<GraphBytes> get_user_photo(const GraphClient& client, std::string_view user_id);

// Whether a fetched chat or channel message is kept: system events never; otherwise one whose last change
// (its creation when it has none) is at or after `since`, or any when there is no `since` or the time does not
// read. Judged by the last change so that edits of older messages are indexed again.
bool keep_teams_message(const TeamsMessage& message, const std::optional<std::chrono::system_clock::time_point>& since);

// ---- OneDrive
struct OneDriveFolderInfo {
    std::string id;
    std::string name;
    std::string path;
    std::optional<std::int32_t> child_count;
};
LUMORA_GRAPH_RECORD(OneDriveFolderInfo)
// The changes below a folder since `delta_link` (every page), with the link to ask next time; without a link, no
// changes and the link of the folder as it is now (`token=latest`). `gone` when the service no longer knows the
// link (410): the folder must be walked again. A listing that does not reach its delta link, or with an entry
// that does not read, fails (GraphError::Incomplete): a missed removal would otherwise go unnoticed.
struct DriveDelta {
    std::vector<DriveDeltaItem> items;
    std::string delta_link;
    bool gone = false;
};
// The request was answered 404 (the item or its parent is not known to the service).
bool is_not_found(const core::Error& error);
// Whether the drive item still exists: false only when the service answers 404 for it; any other failure fails.
core::Result<bool> drive_item_exists(const GraphClient& client, std::string_view item_id,
                                     const core::CancellationToken& cancel = core::CancellationToken::never());
core::Result<DriveDelta> drive_folder_delta(const GraphClient& client, std::string_view folder_id,
                                            const std::optional<std::string>& delta_link,
                                            const core::CancellationToken& cancel = core::CancellationToken::never());
// Children of the root (no parent) or of a folder, every page, $top=200.
core::Result<std::vector<DriveItem>> list_drive_children(const GraphClient& client,
                                                         const std::optional<std::string>& parent_id);
// The folders among them, with their path below the drive root.
core::Result<std::vector<OneDriveFolderInfo>> list_onedrive_folders(const GraphClient& client,
                                                                    const std::optional<std::string>& parent_id);
// "data:<type>;base64,…" of the large thumbnail, typed by the answer's Content-Type (image/jpeg when it names no
// image). A refused answer fails with "Failed to download content: 404 Not Found - <body>".
core::Result<std::string> onedrive_get_thumbnail(const GraphClient& client, std::string_view item_id);
// A drive item's pre-authenticated download URL, fetched without the token.
core::Result<std::string> download_content(const GraphClient& client, std::string_view download_url);
// A folder's path from the drive root, from its parent's reference path: ("/drive/root:/Documents", "Projects")
// → "/Documents/Projects"; ("/drive/root:", "Docs") or no parent path → "/Docs". Only the text between the first
// ":/" and the next one counts, without its leading "/"; nothing is decoded.
std::string onedrive_folder_path(const std::optional<std::string>& parent_path, std::string_view name);

// ---- Online meetings
// The id of the online meeting behind an event, found by its join URL (`onlineMeeting.joinUrl`, else
// `onlineMeetingUrl`). Fails "Event is not a Teams online meeting (is_online_meeting=false).", "Event has no Teams
// join URL." or, when none of the user's own meetings has that URL, "No onlineMeeting found for this event (…)".
core::Result<std::string> get_online_meeting_id(const GraphClient& client, const CalendarEvent& event);
core::Result<std::vector<OnlineMeetingTranscript>> list_online_meeting_transcripts(const GraphClient& client,
                                                                                   std::string_view meeting_id);
core::Result<std::string> get_transcript_content(const GraphClient& client, std::string_view meeting_id,
                                                 std::string_view transcript_id);

}  // namespace lumora::graph
