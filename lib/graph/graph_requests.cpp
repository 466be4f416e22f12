#include "graph/graph_requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "core/codec/base64.h"
#include "core/text/time_format.h"
#include "graph/url_text.h"
#include "log/logger.h"
#include "store/teams_text.h"

namespace lumora::graph {

namespace {

constexpr std::string_view user_profile_fields =
    "id,displayName,mail,userPrincipalName,jobTitle,department,officeLocation,businessPhones,mobilePhone,givenName,"
    "surname,companyName,city,country";
constexpr std::string_view user_summary_fields =
    "id,displayName,mail,userPrincipalName,jobTitle,department,officeLocation,businessPhones,mobilePhone";
constexpr std::string_view people_fields =
    "id,displayName,givenName,surname,scoredEmailAddresses,jobTitle,department,officeLocation,personType,companyName";
constexpr std::string_view search_event_fields[] = {
    "id",       "subject",         "bodyPreview", "start",      "end",     "location",
    "isAllDay", "isCancelled",     "isOnlineMeeting", "onlineMeetingUrl", "organizer", "attendees",
    "importance", "webLink",       "seriesMasterId", "type"};
constexpr std::string_view utc_preference = "outlook.timezone=\"UTC\"";
constexpr std::string_view drive_module = "graph";  // the Graph client's own log lines
constexpr std::string_view status_error_prefix = "Graph API returned error: ";

std::string seg(std::string_view id) { return encode_component(id); }

// Every page up to the client's page cap; a listing that stopped before its end fails (GraphError::Incomplete).
template <class T>
core::Result<std::vector<T>> all_items(const GraphClient& client, GraphRequest request,
                                       const core::CancellationToken& cancel = core::CancellationToken::never()) {
    return fetch_complete_listing<T>(client, std::move(request), client.options().max_listing_pages, cancel);
}

// Every page, as all_items; `complete` only when every item read.
template <class T>
core::Result<Listing<T>> whole_listing(const GraphClient& client, GraphRequest request) {
    auto pages = TRY(fetch_all_pages<T>(client, std::move(request), client.options().max_listing_pages));
    if (!pages.complete) return core::fail(detail::incomplete_listing_error());
    Listing<T> out;
    out.items = std::move(pages.value);
    out.complete = pages.skipped == 0;
    if (!out.complete) {
        out.fault = fmt::format("{}: {} items did not read", detail::incomplete_listing_error().message(), pages.skipped);
    }
    return out;
}

template <class T>
core::Result<std::vector<T>> first_page(const GraphClient& client, GraphRequest request) {
    auto page = TRY(fetch_page<T>(client, request));
    return std::move(page.value);
}

// A single record asked once; 404 means "none".
template <class T>
core::Result<std::optional<T>> optional_record(const GraphClient& client, std::string url) {
    auto response = TRY(client.send(GraphRequest::get(std::move(url)).without_retry()));
    if (response.status == 404) return std::optional<T>{};
    if (!response.is_success()) return core::fail(GraphClient::status_error(response));
    auto record = core::json::parse_record<T>(response.body);
    if (!record) return core::fail(GraphClient::decode_error(record.error()));
    return std::optional<T>(std::move(*record));
}

int clamp_count(int value, int high) { return std::clamp(value, 1, high); }

}  // namespace

// ---- Directory -------------------------------------------------------------------------------------------------

core::Result<GraphUser> get_my_profile(const GraphClient& client) {
    log::info("graph", "Fetching current user profile");
    return client.get_json<GraphUser>(
        GraphRequest::get(fmt::format("/me?$select={}", user_profile_fields)).without_retry());
}

core::Result<std::optional<GraphUser>> get_my_manager(const GraphClient& client) {
    log::info("graph", "Fetching current user's manager");
    auto manager = TRY(optional_record<GraphUser>(client, fmt::format("/me/manager?$select={}", user_profile_fields)));
    if (!manager) log::info("graph", "Current user has no manager assigned");
    return manager;
}

core::Result<GraphUser> get_user(const GraphClient& client, std::string_view user_id) {
    return client.get_json<GraphUser>(
        GraphRequest::get(fmt::format("/users/{}?$select={}", seg(user_id), user_profile_fields)).without_retry());
}

core::Result<std::optional<GraphUser>> get_user_manager(const GraphClient& client, std::string_view user_id) {
    return optional_record<GraphUser>(client,
                                      fmt::format("/users/{}/manager?$select={}", seg(user_id), user_summary_fields));
}

core::Result<std::vector<GraphUser>> get_my_direct_reports(const GraphClient& client) {
    return first_page<GraphUser>(client, GraphRequest::get(fmt::format("/me/directReports?$select={}", user_profile_fields)));
}

core::Result<std::vector<GraphUser>> get_direct_reports(const GraphClient& client, std::string_view user_id) {
    return first_page<GraphUser>(
        client, GraphRequest::get(fmt::format("/users/{}/directReports?$select={}", seg(user_id), user_summary_fields)));
}

core::Result<std::vector<GraphPerson>> search_people(const GraphClient& client, std::string_view query, int top) {
    // The quotes stand literally around the encoded words: that is how the people API takes a phrase.
    return first_page<GraphPerson>(
        client, GraphRequest::get(fmt::format("/me/people?$search=\"{}\"&$top={}&$select={}", seg(query),
                                              clamp_count(top, 100), people_fields)));
}

// ---- Calendars and events -----------------------------------------------------------------------------------

const std::string_view event_select_fields =
    "id,subject,bodyPreview,body,start,end,location,locations,isAllDay,isCancelled,isOnlineMeeting,onlineMeeting,"
    "onlineMeetingUrl,organizer,attendees,categories,importance,sensitivity,showAs,responseStatus,webLink,"
    "seriesMasterId,recurrence,createdDateTime,lastModifiedDateTime,type,iCalUId";

core::Result<std::vector<Calendar>> list_calendars(const GraphClient& client) {
    return all_items<Calendar>(client, GraphRequest::get("/me/calendars"));
}

core::Result<std::vector<CalendarEvent>> get_calendar_view(const GraphClient& client, std::string_view start,
                                                           std::string_view end,
                                                           const std::optional<std::string>& calendar_id) {
    const std::string base = calendar_id ? fmt::format("/me/calendars/{}/calendarView", seg(*calendar_id))
                                         : std::string("/me/calendarView");
    auto request = GraphRequest::get(fmt::format("{}?startDateTime={}&endDateTime={}&$top=100&$orderby=start/dateTime&$select={}",
                                                 base, seg(start), seg(end), event_select_fields))
                       .with_header("Prefer", std::string(utc_preference))
                       .without_retry();
    return all_items<CalendarEvent>(client, std::move(request));
}

core::Result<CalendarEvent> get_event(const GraphClient& client, std::string_view event_id) {
    auto request = GraphRequest::get(fmt::format("/me/events/{}?$select={}", seg(url_safe_event_id(event_id)),
                                                 event_select_fields))
                       .with_header("Prefer", std::string(utc_preference))
                       .without_retry();
    return client.get_json<CalendarEvent>(request);
}

core::Result<std::vector<EventAttachment>> get_event_attachments(const GraphClient& client, std::string_view event_id) {
    return first_page<EventAttachment>(
        client, GraphRequest::get(fmt::format("/me/events/{}/attachments", seg(url_safe_event_id(event_id)))).without_retry());
}

core::Result<EventSearchPage> search_events(const GraphClient& client, std::string_view query, int from, int size) {
    core::Json fields = core::Json::array();
    for (auto f : search_event_fields) fields.push_back(f);
    core::Json body = {{"entityTypes", core::Json::array({"event"})},
                       {"fields", fields},
                       {"from", std::max(0, from)},
                       {"query", {{"queryString", std::string(query)}}},
                       {"size", clamp_count(size, 500)}};
    core::Json requests = {{"requests", core::Json::array({body})}};
    GraphRequest request;
    request.method = "POST";
    request.url = "/search/query";
    request.body = core::json::write_record(requests);
    request.content_type = "application/json";
    request.retry = false;
    request.headers.add("Prefer", std::string(utc_preference));
    auto answer = TRY(client.get_json<SearchQueryResponse>(request));

    EventSearchPage page;
    for (auto& item : answer.value) {
        for (auto& container : item.hitsContainers) {
            // Summed in 64 bits: several u32 totals must not wrap.
            if (container.total) page.total = page.total.value_or(0) + static_cast<std::int64_t>(*container.total);
            page.more = page.more || container.moreResultsAvailable;
            if (!container.hits) continue;
            for (auto& hit : *container.hits) {
                if (hit.hitId && hit.resource.is_object()) hit.resource["id"] = url_safe_event_id(*hit.hitId);
                auto event = calendar_event_from_value(hit.resource);
                if (!event) {
                    log::warn("graph", fmt::format("Skipping search hit that is not an event: {}", event.error().message()));
                    continue;
                }
                page.events.push_back(std::move(*event));
            }
        }
    }
    return page;
}

// ---- OneNote ----------------------------------------------------------------------------------------------------

core::Result<std::vector<Notebook>> list_notebooks(const GraphClient& client) {
    return all_items<Notebook>(client, GraphRequest::get("/me/onenote/notebooks"));
}

core::Result<std::vector<Section>> list_notebook_sections(const GraphClient& client, std::string_view notebook_id) {
    return all_items<Section>(client, GraphRequest::get(fmt::format("/me/onenote/notebooks/{}/sections", seg(notebook_id))));
}

core::Result<std::vector<Page>> list_section_pages(const GraphClient& client, std::string_view section_id) {
    return all_items<Page>(client, GraphRequest::get(fmt::format("/me/onenote/sections/{}/pages", seg(section_id))));
}

core::Result<Listing<Notebook>> notebook_listing(const GraphClient& client) {
    return whole_listing<Notebook>(client, GraphRequest::get("/me/onenote/notebooks"));
}

core::Result<Listing<Section>> notebook_section_listing(const GraphClient& client, std::string_view notebook_id) {
    return whole_listing<Section>(client,
                                  GraphRequest::get(fmt::format("/me/onenote/notebooks/{}/sections", seg(notebook_id))));
}

core::Result<Listing<Page>> section_page_listing(const GraphClient& client, std::string_view section_id) {
    return whole_listing<Page>(client, GraphRequest::get(fmt::format("/me/onenote/sections/{}/pages", seg(section_id))));
}

core::Result<Page> get_page(const GraphClient& client, std::string_view page_id) {
    return client.get_json<Page>(GraphRequest::get(fmt::format("/me/onenote/pages/{}", seg(page_id))).without_retry());
}

core::Result<std::string> get_page_content(const GraphClient& client, std::string_view page_id) {
    return client.fetch_text(GraphRequest::get(fmt::format("/me/onenote/pages/{}/content", seg(page_id)))
                                 .with_accept("text/html")
                                 .without_retry());
}

// ---- Teams --------------------------------------------------------------------------------------------------------

namespace {
constexpr int max_teams_page = 50;

std::string listing_fault(std::string_view why) {
    return fmt::format("{}: {}", detail::incomplete_listing_error().message(), why);
}

// At most `max_items` items; `complete` when the listing reached its end (no item left out, no page unread).
// With `time_of` (a listing ordered by that time, newest first), a bound reached by items that all share one time
// does not stop among them: a later listing at or before that time would list the same ones again and never move
// on. The listing then takes every further item of that time and the first older one, so that its last item lies
// below them.
template <class T>
core::Result<Listing<T>> up_to(const GraphClient& client, GraphRequest request, int max_items,
                               const core::CancellationToken& cancel,
                               std::function<const std::string&(const T&)> time_of = {}) {
    Listing<T> out;
    out.complete = false;
    const std::size_t wanted = static_cast<std::size_t>(std::max(1, max_items));
    std::set<std::string> followed{request.url};
    const std::size_t max_pages = client.options().max_listing_pages;
    std::optional<std::string> edge;  // the time of the item at the bound, while its equals follow
    for (std::size_t n = 0; n < max_pages; ++n) {
        auto page = TRY(fetch_page<T>(client, request, cancel));
        bool cut = page.skipped > 0;  // an item that did not read may be any of them
        bool edge_passed = false;
        for (auto& item : page.value) {
            if (out.items.size() < wanted) {
                out.items.push_back(std::move(item));
                if (time_of && out.items.size() == wanted && time_of(out.items.front()) == time_of(out.items.back())) {
                    edge = time_of(out.items.back());
                }
            } else if (edge && !edge_passed) {
                edge_passed = time_of(item) != *edge;
                out.items.push_back(std::move(item));
            } else {
                cut = true;
            }
        }
        if (!page.next_link) {
            out.complete = !cut;
            return out;
        }
        if (cut || edge_passed || (out.items.size() >= wanted && !edge)) return out;
        // A page linking back to one already read would repeat its items for ever.
        if (!followed.insert(*page.next_link).second) {
            detail::warn_incomplete_listing("a next link repeats an earlier page");
            out.fault = listing_fault("a next link repeats an earlier page");
            return out;
        }
        request.url = *page.next_link;
    }
    detail::warn_incomplete_listing(fmt::format("stopped after {} pages", max_pages));
    out.fault = listing_fault(fmt::format("stopped after {} pages", max_pages));
    return out;
}

std::string chat_messages_url(std::string_view chat_id, int max_items, const std::optional<std::string>& since,
                              const std::optional<std::string>& before) {
    std::string url = fmt::format("/me/chats/{}/messages?$top={}", seg(chat_id), clamp_count(max_items, max_teams_page));
    std::string filter;
    if (since) filter = "lastModifiedDateTime gt " + *since;
    // At or before: messages sharing the edge's time may lie on both sides of where the earlier listing stopped;
    // the ones stored already are stored again by id.
    if (before) filter += (filter.empty() ? "" : " and ") + ("lastModifiedDateTime le " + *before);
    if (!filter.empty()) {
        // Graph takes a lastModifiedDateTime filter only with the matching descending sort.
        url += fmt::format("&$orderby={}&$filter={}", encode_component("lastModifiedDateTime desc"),
                           encode_component(filter));
    }
    return url;
}

std::string channel_messages_url(std::string_view team_id, std::string_view channel_id, int max_items) {
    return fmt::format("/teams/{}/channels/{}/messages?$top={}", seg(team_id), seg(channel_id),
                       clamp_count(max_items, max_teams_page));
}
}  // namespace

core::Result<std::vector<Team>> list_joined_teams(const GraphClient& client, const core::CancellationToken& cancel) {
    return all_items<Team>(client, GraphRequest::get("/me/joinedTeams"), cancel);
}

core::Result<std::vector<Channel>> list_team_channels(const GraphClient& client, std::string_view team_id,
                                                      const core::CancellationToken& cancel) {
    return all_items<Channel>(client, GraphRequest::get(fmt::format("/teams/{}/channels", seg(team_id))), cancel);
}

core::Result<std::vector<Chat>> list_chats(const GraphClient& client, int limit, const core::CancellationToken& cancel) {
    return std::move(TRY(chat_listing(client, limit, cancel)).items);
}

core::Result<Listing<Chat>> chat_listing(const GraphClient& client, int limit, const core::CancellationToken& cancel) {
    // With each chat's newest message, so that a synchronisation can tell which chats changed.
    return up_to<Chat>(client,
                       GraphRequest::get(fmt::format("/me/chats?$top={}&$expand=lastMessagePreview",
                                                     clamp_count(limit, max_teams_page))),
                       std::max(1, limit), cancel);
}

core::Result<std::vector<Chat>> list_all_chats(const GraphClient& client) {
    return all_items<Chat>(client, GraphRequest::get("/me/chats"));
}

core::Result<GraphBytes> get_user_photo(const GraphClient& client, std::string_view user_id) {
    return client.fetch_bytes(
        GraphRequest::get(fmt::format("/users/{}/photo/$value", seg(user_id))).with_accept(std::nullopt).without_retry());
}

core::Result<std::vector<ChatMember>> list_chat_members(const GraphClient& client, std::string_view chat_id,
                                                        const core::CancellationToken& cancel) {
    return all_items<ChatMember>(client, GraphRequest::get(fmt::format("/me/chats/{}/members", seg(chat_id))), cancel);
}

core::Result<std::vector<TeamsMessage>> list_chat_messages(const GraphClient& client, std::string_view chat_id,
                                                           int max_items, const std::optional<std::string>& since,
                                                           const core::CancellationToken& cancel) {
    return std::move(TRY(chat_message_listing(client, chat_id, max_items, since, cancel)).items);
}

core::Result<std::vector<TeamsMessage>> list_channel_messages(const GraphClient& client, std::string_view team_id,
                                                              std::string_view channel_id, int max_items,
                                                              const core::CancellationToken& cancel) {
    return std::move(TRY(channel_message_listing(client, team_id, channel_id, max_items, cancel)).items);
}

core::Result<Listing<TeamsMessage>> chat_message_listing(const GraphClient& client, std::string_view chat_id,
                                                         int max_items, const std::optional<std::string>& since,
                                                         const core::CancellationToken& cancel,
                                                         const std::optional<std::string>& before) {
    return up_to<TeamsMessage>(client, GraphRequest::get(chat_messages_url(chat_id, max_items, since, before)),
                               max_items, cancel, [](const TeamsMessage& message) -> const std::string& {
                                   return message.lastModifiedDateTime ? *message.lastModifiedDateTime
                                                                       : message.createdDateTime;
                               });
}

core::Result<Listing<TeamsMessage>> channel_message_listing(const GraphClient& client, std::string_view team_id,
                                                            std::string_view channel_id, int max_items,
                                                            const core::CancellationToken& cancel) {
    return up_to<TeamsMessage>(client, GraphRequest::get(channel_messages_url(team_id, channel_id, max_items)),
                               max_items, cancel);
}

bool keep_teams_message(const TeamsMessage& message, const std::optional<std::chrono::system_clock::time_point>& since) {
    if (store::is_system_event_message(message.body.content)) return false;
    if (!since) return true;
    auto changed = core::parse_rfc3339(message.lastModifiedDateTime.value_or(message.createdDateTime));
    if (!changed) return true;
    return *changed >= *since;
}

// ---- OneDrive -------------------------------------------------------------------------------------------------

const core::json::Record<OneDriveFolderInfo>& json_record(core::json::Tag<OneDriveFolderInfo>) {
    using T = OneDriveFolderInfo;
    using core::json::field;
    static const core::json::Record<T> r("OneDriveFolderInfo", field("id", &T::id), field("name", &T::name),
                                         field("path", &T::path), field("child_count", &T::child_count));
    return r;
}

std::string onedrive_folder_path(const std::optional<std::string>& parent_path, std::string_view name) {
    std::string_view below_root;
    if (parent_path) {
        std::string_view parent = *parent_path;
        const auto start = parent.find(":/");
        if (start != std::string_view::npos) {
            below_root = parent.substr(start + 2);
            below_root = below_root.substr(0, below_root.find(":/"));
            while (below_root.starts_with('/')) below_root.remove_prefix(1);
        }
    }
    if (below_root.empty()) return fmt::format("/{}", name);
    return fmt::format("/{}/{}", below_root, name);
}

core::Result<std::vector<DriveItem>> list_drive_children(const GraphClient& client,
                                                         const std::optional<std::string>& parent_id) {
    const std::string url = parent_id ? fmt::format("/me/drive/items/{}/children?$top=200", seg(*parent_id))
                                      : std::string("/me/drive/root/children?$top=200");
    log::info(drive_module, fmt::format("Listing drive children: {}", client.url(url)));
    auto items = TRY(all_items<DriveItem>(client, GraphRequest::get(url)));
    log::info(drive_module, fmt::format("Found {} drive items", items.size()));
    return items;
}

bool is_not_found(const core::Error& error) {
    // The status errors name the status with its reason.
    return error.is(GraphError::Status) && error.message().find("404 Not Found") != std::string::npos;
}

core::Result<bool> drive_item_exists(const GraphClient& client, std::string_view item_id,
                                     const core::CancellationToken& cancel) {
    auto answer = client.fetch_text(GraphRequest::get(fmt::format("/me/drive/items/{}?$select=id", seg(item_id))), cancel);
    if (answer) return true;
    if (is_not_found(answer.error())) return false;
    return core::fail(answer.error());
}

core::Result<DriveDelta> drive_folder_delta(const GraphClient& client, std::string_view folder_id,
                                            const std::optional<std::string>& delta_link,
                                            const core::CancellationToken& cancel) {
    auto request = GraphRequest::get(delta_link ? *delta_link
                                                : fmt::format("/me/drive/items/{}/delta?token=latest", seg(folder_id)));
    auto first = TRY(client.send(request, cancel));
    DriveDelta out;
    if (first.status == 410) {
        out.gone = true;
        return out;
    }
    if (!first.is_success()) return core::fail(GraphClient::status_error(first));
    auto page = read_page<DriveDeltaItem>(first.body);
    if (!page) return core::fail(GraphClient::decode_error(page.error()));
    std::size_t skipped = page->skipped;
    out.items = std::move(page->value);
    std::optional<std::string> link = std::move(page->delta_link);
    if (page->next_link) {
        auto rest = TRY(fetch_all_pages<DriveDeltaItem>(client, GraphRequest::get(*page->next_link),
                                                        client.options().max_listing_pages, cancel));
        if (!rest.complete) return core::fail(detail::incomplete_listing_error());
        skipped += rest.skipped;
        for (auto& item : rest.value) out.items.push_back(std::move(item));
        link = std::move(rest.delta_link);
    }
    if (skipped > 0 || !link) return core::fail(detail::incomplete_listing_error());
    out.delta_link = std::move(*link);
    return out;
}

core::Result<std::string> download_content(const GraphClient& client, std::string_view download_url) {
    auto bytes = TRY(client.fetch_without_token(download_url));
    return std::move(bytes.bytes);
}

core::Result<std::vector<OneDriveFolderInfo>> list_onedrive_folders(const GraphClient& client,
                                                                    const std::optional<std::string>& parent_id) {
    auto items = TRY(list_drive_children(client, parent_id));
    std::vector<OneDriveFolderInfo> out;
    for (auto& item : items) {
        if (!item.folder) continue;
        OneDriveFolderInfo info;
        info.id = item.id;
        info.name = item.name;
        info.path = onedrive_folder_path(item.parentReference ? item.parentReference->path : std::nullopt, item.name);
        info.child_count = item.folder->childCount;
        out.push_back(std::move(info));
    }
    return out;
}

core::Result<std::string> onedrive_get_thumbnail(const GraphClient& client, std::string_view item_id) {
    auto bytes = client.fetch_bytes(
        GraphRequest::get(fmt::format("/me/drive/items/{}/thumbnails/0/large/content", seg(item_id)))
            .with_accept(std::nullopt)
            .without_retry());
    if (!bytes) {
        if (!bytes.error().is(GraphError::Status)) return core::fail(std::move(bytes.error()));
        // A refused download is worded as a download ("404 Not Found - <body>" kept as the status error has it).
        std::string_view detail = bytes.error().message();
        if (detail.starts_with(status_error_prefix)) detail.remove_prefix(status_error_prefix.size());
        log::error(drive_module, fmt::format("Failed to download binary: {}", detail));
        return core::fail(make_error(GraphError::Status, fmt::format("Failed to download content: {}", detail)));
    }
    std::string type = bytes->content_type.substr(0, bytes->content_type.find(';'));
    if (type.rfind("image/", 0) != 0) type = "image/jpeg";
    return fmt::format("data:{};base64,{}", type, core::base64_encode(bytes->bytes));
}

// ---- Online meetings ------------------------------------------------------------------------------------------

core::Result<std::string> get_online_meeting_id(const GraphClient& client, const CalendarEvent& event) {
    if (!event.isOnlineMeeting.value_or(false)) {
        return core::fail("Event is not a Teams online meeting (is_online_meeting=false).");
    }
    std::optional<std::string> join_url = event.onlineMeeting ? event.onlineMeeting->joinUrl : std::nullopt;
    if (!join_url) join_url = event.onlineMeetingUrl;
    if (!join_url) return core::fail("Event has no Teams join URL.");
    std::string literal;
    for (char c : *join_url) {
        literal.push_back(c);
        if (c == '\'') literal.push_back('\'');
    }
    auto meetings = TRY(first_page<OnlineMeetingResource>(
        client, GraphRequest::get("/me/onlineMeetings?$filter=" + encode_component("JoinWebUrl eq '" + literal + "'"))));
    if (meetings.empty()) {
        return core::fail("No onlineMeeting found for this event (likely organized by another user; "
                          "`/me/onlineMeetings` only lists meetings you organized).");
    }
    return meetings.front().id;
}

core::Result<std::vector<OnlineMeetingTranscript>> list_online_meeting_transcripts(const GraphClient& client,
                                                                                   std::string_view meeting_id) {
    return first_page<OnlineMeetingTranscript>(
        client, GraphRequest::get(fmt::format("/me/onlineMeetings/{}/transcripts", seg(meeting_id))));
}

core::Result<std::string> get_transcript_content(const GraphClient& client, std::string_view meeting_id,
                                                 std::string_view transcript_id) {
    return client.fetch_text(GraphRequest::get(fmt::format("/me/onlineMeetings/{}/transcripts/{}/content?$format=text/vtt",
                                                           seg(meeting_id), seg(transcript_id)))
                                 .with_accept("text/vtt")
                                 .without_retry());
}

}  // namespace lumora::graph
