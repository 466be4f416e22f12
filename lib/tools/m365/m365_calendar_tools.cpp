// The calendar and meeting-transcript tools over Microsoft Graph (no cache, no rate limiter).
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "core/text/case_mapping.h"
#include "core/text/time_format.h"
#include "graph/graph_requests.h"
#include "graph/webvtt.h"
#include "tools/m365/m365_tools.h"
#include "tools/tool_error.h"

namespace lumora::tools {

namespace {

using core::Json;

// Answers calendar and meeting-transcript requests with live Graph calls and returns JSON text,
// failures included. A calendar search with a query takes one page from Graph's event search and
// filters it here; without a query it reads a window of days, filters it, and pages through the
// matches here. The segment and search tools for transcripts get their cues through
// load_transcript, which caches by session token, event and requested transcript, while the
// listing tool downloads each transcript itself. The client comes from graph_client, so a missing
// token source ends a tool before its first request.
constexpr int max_window_days = 90;
// Up to this length, inclusive, a transcript asked for without a start or end is returned whole
// instead of as a first segment.
constexpr double long_meeting_minutes = 30;
constexpr double default_segment_minutes = 20;

Json event_json(const graph::CalendarEvent& e) {
    Json hit = Json::object();
    hit["event_id"] = e.id;
    // The placeholder stands in only for an absent subject; a subject that is present but empty is
    // passed on as it is.
    hit["subject"] = e.subject.value_or("(Sin asunto)");
    // The date texts go out exactly as Graph gave them, without conversion to local time; a
    // missing start or end becomes null, so the key is present either way.
    hit["start_datetime"] = e.start ? Json(e.start->dateTime) : Json(nullptr);
    hit["end_datetime"] = e.end ? Json(e.end->dateTime) : Json(nullptr);
    hit["location"] = e.location ? json_or_null(e.location->displayName) : Json(nullptr);
    hit["organizer"] = e.organizer && e.organizer->emailAddress ? json_or_null(e.organizer->emailAddress->name)
                                                                : Json(nullptr);
    hit["is_online_meeting"] = e.isOnlineMeeting.value_or(false);
    hit["is_all_day"] = e.isAllDay.value_or(false);
    hit["web_link"] = json_or_null(e.webLink);
    return hit;
}

// "YYYY-MM-DD" at midnight UTC; "NOW" the current day; not set for other texts.
std::optional<std::chrono::sys_days> read_day(const std::optional<std::string>& text) {
    // An unset result is not an error: the query search then leaves that bound open, and the
    // window search falls back to a default day.
    if (!text) return std::nullopt;
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    if (core::to_lower(*text) == "now" || core::to_lower(*text) == "today") return today;
    // A ten-character text is taken as a bare date and completed to midnight UTC, so "2025-03-04"
    // is parsed as "2025-03-04T00:00:00Z". Longer texts must be full timestamps, and their time of
    // day is dropped below.
    auto t = core::parse_rfc3339(text->size() == 10 ? *text + "T00:00:00Z" : *text);
    if (!t) return std::nullopt;
    return std::chrono::floor<std::chrono::days>(*t);
}

// The fixed-width layout without a zone suffix matters: search_calendar compares these texts with
// Graph's start texts character by character, and that order is date order only while both begin
// with the same layout.
std::string day_text(std::chrono::sys_days day) { return core::format_utc(day, "%Y-%m-%dT%H:%M:%S"); }

// The hours [first, last) of a time of day, in the user's local time.
struct HourRange {
    int first = 0;
    int last = 24;
};

// Folds letter case before comparing. The ranges meet without overlapping, so hour 12 is afternoon
// and not morning, and the hours from 22 to 6 belong to no name. Unknown words give an unset
// result, which search_calendar turns into an error rather than searching without the filter.
std::optional<HourRange> read_time_of_day(std::string_view text) {
    const std::string name = core::to_lower(text);
    if (name == "morning") return HourRange{6, 12};
    if (name == "afternoon") return HourRange{12, 18};
    if (name == "evening") return HourRange{18, 22};
    return std::nullopt;
}

// The local hour at which the event starts; unset when its start does not read. Graph answers in UTC.
std::optional<int> local_start_hour(const graph::CalendarEvent& e) {
    // Nineteen characters are exactly "YYYY-MM-DDTHH:MM:SS". Cutting there drops fractional
    // seconds, and the added "Z" gives the parser the zone that the text lacks.
    if (!e.start || e.start->dateTime.size() < 19) return std::nullopt;
    auto at = core::parse_rfc3339(e.start->dateTime.substr(0, 19) + "Z");
    if (!at) return std::nullopt;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(*at);
    std::tm local{};
    // Converts with the time zone of the running process. localtime_r fills the caller's buffer,
    // so concurrent tool calls do not share a static result as they would with localtime.
    if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    return local.tm_hour;
}

// Only the text is folded here, so the needle must already be in lower case; an upper-case letter
// in it would never match. Absent text does not match.
bool contains_folded(const std::optional<std::string>& text, const std::string& needle) {
    return text && core::to_lower(*text).find(needle) != std::string::npos;
}

// The optional filters of a calendar search: an attendee (name or address, the organiser included) and a time of
// day. All-day events have no time of day and never pass that filter.
struct EventFilter {
    std::optional<std::string> attendee;  // lower-cased
    std::optional<HourRange> hours;

    // Both filters must admit the event, and an unset filter admits everything.
    bool passes(const graph::CalendarEvent& e) const {
        if (attendee) {
            bool found = e.organizer && e.organizer->emailAddress &&
                         (contains_folded(e.organizer->emailAddress->name, *attendee) ||
                          contains_folded(e.organizer->emailAddress->address, *attendee));
            // value_or returns a vector by value, which the loop keeps alive to its end; the empty
            // default makes an event without attendees fall through to the check below.
            for (const auto& a : e.attendees.value_or(std::vector<graph::Attendee>{})) {
                if (found) break;
                found = a.emailAddress && (contains_folded(a.emailAddress->name, *attendee) ||
                                           contains_folded(a.emailAddress->address, *attendee));
            }
            if (!found) return false;
        }
        if (hours) {
            if (e.isAllDay.value_or(false)) return false;
            const auto hour = local_start_hour(e);
            // The upper hour is excluded: for the afternoon, a start at 17:59 has hour 17 and
            // passes, while 18:05 has hour 18 and fails. An event whose start cannot be read fails
            // too.
            if (!hour || *hour < hours->first || *hour >= hours->last) return false;
        }
        return true;
    }
};

// Seconds become fractional minutes, so a cue at 90 s reports 1.5, the same unit the segment tool
// takes for its bounds.
Json cue_json(const graph::VttCue& cue) {
    return {{"start_minute", cue.start_s / 60.0}, {"speaker", json_or_null(cue.speaker)}, {"text", cue.text}};
}

// The length is the end of the last cue, so it relies on the cues being in time order and leaves
// out any silence after the last words. The empty check is needed because back() on an empty
// vector is undefined.
double duration_minutes(const std::vector<graph::VttCue>& cues) { return cues.empty() ? 0 : cues.back().end_s / 60.0; }

}  // namespace

std::string M365Tools::search_calendar(const SearchCalendarRequest& request, const Token&) {
    auto client = graph_client();
    if (!client) return tool_error_json(client.error().message());
    const int limit = std::clamp(request.limit.value_or(20), 1, 50);
    // Negative offsets become 0 here; the casts to std::size_t further down would otherwise turn
    // them into huge numbers.
    const int offset = std::max(0, request.offset.value_or(0));
    EventFilter filter;
    if (request.attendee && !request.attendee->empty()) filter.attendee = core::to_lower(*request.attendee);
    if (request.time_of_day && !request.time_of_day->empty()) {
        filter.hours = read_time_of_day(*request.time_of_day);
        // Rejected before any request goes to Graph.
        if (!filter.hours) {
            return tool_error_json(fmt::format("Invalid time_of_day '{}': use 'morning', 'afternoon' or 'evening'",
                                               *request.time_of_day));
        }
    }
    Json answer = Json::object();
    answer["type"] = "calendar_search";
    Json events = Json::array();
    if (request.query && !request.query->empty()) {
        // Offset and limit are applied by the search itself and the local filters run afterwards.
        // A page may therefore keep fewer events than the limit, even none, while has_more is
        // true; the caller goes on with next_offset.
        auto page = graph::search_events(*client, *request.query, offset, limit);
        if (!page) return tool_error_json(fmt::format("Calendar search failed: {}", page.error().message()));
        const auto from = read_day(request.start_date);
        const auto to = read_day(request.end_date);
        for (const auto& e : page->events) {
            const std::string start = e.start ? e.start->dateTime : "";
            if (from && start < day_text(*from)) continue;
            // The end day is included by comparing with the midnight after it: for 2025-03-04 the
            // bound is "2025-03-05T00:00:00", so an event at 23:30 on the 4th stays.
            if (to && start >= day_text(*to + std::chrono::days(1))) continue;
            if (!filter.passes(e)) continue;
            events.push_back(event_json(e));
        }
        answer["query"] = *request.query;
        // has_more and total_estimated describe the hits before filtering. next_offset counts
        // those hits as well: offset 20 with limit 20 leads to 40 even if three events were kept.
        answer["has_more"] = page->more;
        answer["total_estimated"] = page->total ? Json(*page->total) : Json(nullptr);
        if (page->more) answer["next_offset"] = offset + limit;
    } else {
        const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        // An absent or unreadable start means today, and an absent or unreadable end means the
        // start day, so a request without dates covers just the current UTC day.
        const auto from = read_day(request.start_date).value_or(today);
        // One day is added because the end of the window is exclusive, while the requested end day
        // belongs to it.
        auto to = read_day(request.end_date).value_or(from) + std::chrono::days(1);
        bool capped = false;
        // For 2025-01-01 to 2025-12-31 the exclusive end becomes 2025-04-01, 90 days after the
        // start. The flag is reported with the window so the reader can tell that later days were
        // not searched.
        if (to - from > std::chrono::days(max_window_days)) {
            to = from + std::chrono::days(max_window_days);
            capped = true;
        }
        auto found = graph::get_calendar_view(*client, day_text(from), day_text(to));
        if (!found) return tool_error_json(fmt::format("Calendar search failed: {}", found.error().message()));
        std::size_t matching = 0;
        for (const auto& e : *found) {
            if (!filter.passes(e)) continue;
            // Counts each matching event, skipped ones included; the old value is compared, so
            // offset 20 skips matches 0 to 19.
            if (matching++ < static_cast<std::size_t>(offset)) continue;
            // The loop goes on once the page is full, because the total of matches decides whether
            // more remain.
            if (events.size() < static_cast<std::size_t>(limit)) events.push_back(event_json(e));
        }
        // With offset 20, limit 20 and 45 matches, 45 > 40 announces another page at offset 40;
        // that page holds five events and ends the list, as 45 is not above 60.
        const bool more = matching > static_cast<std::size_t>(offset + limit);
        answer["searched_window"] = {{"start", day_text(from)}, {"end", day_text(to)}, {"capped_to_90_days", capped}};
        answer["has_more"] = more;
        if (more) {
            answer["next_offset"] = offset + limit;
            answer["hint"] = "Hay más eventos en este periodo: vuelve a llamar con offset igual a next_offset.";
        }
    }
    answer["count"] = events.size();
    answer["events"] = std::move(events);
    return tool_json_text(answer);
}

// Finds the transcript in the cache or fetches and parses it. Each TRY hands a failure straight to
// the caller, and only a complete load is stored, so a failed one is tried again by the next call.
core::Result<CachedTranscript> M365Tools::load_transcript(const graph::GraphClient& client, const std::string& event_id,
                                                         const std::optional<std::string>& transcript_id) {
    // The session's token keys the cache, so a transcript read by one account is never served to another.
    std::optional<std::string> session;
    // Without a token the session stays unset, and the cache is neither read nor written.
    if (services_.tokens) {
        if (auto token = services_.tokens->get_token()) session = std::move(*token);
    }
    // The cache key is the id that was asked for, not the one finally chosen, so a request for the
    // default transcript and one naming that same transcript have separate entries.
    const std::string wanted = transcript_id.value_or("");
    if (session) {
        if (auto cached = transcripts_.find(*session, event_id, wanted)) return std::move(*cached);
    }
    auto event = TRY(graph::get_event(client, event_id));
    auto meeting = TRY(graph::get_online_meeting_id(client, event));
    auto transcripts = TRY(graph::list_online_meeting_transcripts(client, meeting));
    if (transcripts.empty()) return core::fail("La reunión no tiene transcripciones disponibles");
    // Taking the last element relies on the list running from oldest to newest, and on the empty
    // check above.
    const graph::OnlineMeetingTranscript* chosen = &transcripts.back();  // the newest by default
    if (transcript_id) {
        auto found = std::find_if(transcripts.begin(), transcripts.end(),
                                  [&](const auto& t) { return t.id == *transcript_id; });
        // An unknown id is an error; falling back to the newest transcript would give the caller
        // the text of another recording.
        if (found == transcripts.end()) return core::fail(fmt::format("Transcripción no encontrada: {}", *transcript_id));
        chosen = &*found;
    }
    auto vtt = TRY(graph::get_transcript_content(client, meeting, chosen->id));
    // Keeps the chosen id beside the cues, so the answers can name the transcript even when the
    // request named none.
    CachedTranscript loaded{meeting, chosen->id, graph::parse_vtt(vtt)};
    if (session) transcripts_.store(*session, event_id, wanted, loaded);
    return loaded;
}

std::string M365Tools::get_event_details(const GetEventDetailsRequest& request, const Token&) {
    auto client = graph_client();
    if (!client) return tool_error_json(client.error().message());
    auto event = graph::get_event(*client, request.event_id);
    if (!event) return tool_error_json(fmt::format("Failed to get event: {}", event.error().message()));
    // Starts from the same object a search hit has, so the shared keys mean the same in both
    // answers.
    Json details = event_json(*event);
    details["body"] = event->body ? json_or_null(event->body->content) : Json(nullptr);
    Json attendees = Json::array();
    for (const auto& a : event->attendees.value_or(std::vector<graph::Attendee>{})) {
        // Entries without an address object are left out, so the list can be shorter than the
        // event's own.
        if (!a.emailAddress) continue;
        attendees.push_back({{"name", json_or_null(a.emailAddress->name)},
                             {"email", json_or_null(a.emailAddress->address)},
                             {"type", json_or_null(a.type)},
                             {"response", a.status ? json_or_null(a.status->response) : Json(nullptr)}});
    }
    details["attendees"] = std::move(attendees);
    // The join link of the online meeting comes first, then the event's own meeting URL, and null
    // when neither is set.
    details["meeting_url"] = event->onlineMeeting && event->onlineMeeting->joinUrl
                                 ? Json(*event->onlineMeeting->joinUrl)
                                 : json_or_null(event->onlineMeetingUrl);
    return tool_json_text(details);
}

std::string M365Tools::list_meeting_transcripts(const ListMeetingTranscriptsRequest& request, const Token&) {
    auto client = graph_client();
    if (!client) return tool_error_json(client.error().message());
    auto event = graph::get_event(*client, request.event_id);
    if (!event) return tool_error_json(fmt::format("Failed to get event: {}", event.error().message()));
    auto meeting = graph::get_online_meeting_id(*client, *event);
    if (!meeting) return tool_error_json(meeting.error().message());
    auto transcripts = graph::list_online_meeting_transcripts(*client, *meeting);
    if (!transcripts) return tool_error_json(transcripts.error().message());
    Json list = Json::array();
    for (const auto& t : *transcripts) {
        // One content request per transcript, without the cache. A failure marks only its own
        // entry with an error and the rest are still listed, whereas a failure in the steps above
        // ends the whole call.
        auto vtt = graph::get_transcript_content(*client, *meeting, t.id);
        Json entry = {{"transcript_id", t.id}, {"created_date_time", json_or_null(t.createdDateTime)}};
        if (vtt) {
            const auto cues = graph::parse_vtt(*vtt);
            // The set removes repeated names and yields them sorted, not in speaking order; cues
            // without a speaker add nothing.
            std::set<std::string> speakers;
            for (const auto& c : cues) {
                if (c.speaker) speakers.insert(*c.speaker);
            }
            Json preview = Json::array();
            for (std::size_t i = 0; i < cues.size() && i < 3; ++i) preview.push_back(cue_json(cues[i]));
            entry["duration_minutes"] = duration_minutes(cues);
            entry["speakers"] = std::vector<std::string>(speakers.begin(), speakers.end());
            entry["turn_count"] = cues.size();
            entry["preview"] = std::move(preview);
        } else {
            entry["error"] = vtt.error().message();
        }
        list.push_back(std::move(entry));
    }
    return tool_json_text({{"event_id", request.event_id}, {"subject", event->subject.value_or("")},
                           {"transcripts", std::move(list)}});
}

std::string M365Tools::get_meeting_transcript_segment(const GetMeetingTranscriptSegmentRequest& request, const Token&) {
    auto client = graph_client();
    if (!client) return tool_error_json(client.error().message());
    auto transcript = load_transcript(*client, request.event_id, request.transcript_id);
    if (!transcript) return tool_error_json(transcript.error().message());
    const double total = duration_minutes(transcript->cues);
    double from = request.start_minute.value_or(0);
    // An explicit end wins. Otherwise a 25-minute transcript without a start gets 0 to 26, that
    // is, everything; a 50-minute one gets 0 to 20; and start 40 gets 40 to 60. The extra minute
    // keeps a cue starting exactly at the total inside the exclusive end.
    double to = request.end_minute ? double(*request.end_minute)
                                   : (total <= long_meeting_minutes && !request.start_minute ? total + 1
                                                                                             : from + default_segment_minutes);
    Json cues = Json::array();
    for (const auto& cue : transcript->cues) {
        const double minute = cue.start_s / 60.0;
        // A cue belongs to the segment in which it starts, even if it runs past the end, so
        // adjoining segments neither repeat nor drop a cue.
        if (minute >= from && minute < to) cues.push_back(cue_json(cue));
    }
    // The reported end is clipped to the length, so 40 to 60 of 50 minutes reads 40 to 50.
    // has_more uses the unclipped end and is false there.
    return tool_json_text({{"event_id", request.event_id},
                           {"transcript_id", transcript->transcript_id},
                           {"start_minute", from},
                           {"end_minute", std::min(to, total)},
                           {"duration_minutes", total},
                           {"has_more", to < total},
                           {"cues", std::move(cues)}});
}

// Scans the whole transcript for a case-insensitive substring and returns every hit without a
// limit. Each cue is tested alone, so a phrase split over two cues is not found, and an empty
// query matches each cue.
std::string M365Tools::search_meeting_transcript(const SearchMeetingTranscriptRequest& request, const Token&) {
    auto client = graph_client();
    if (!client) return tool_error_json(client.error().message());
    auto transcript = load_transcript(*client, request.event_id, request.transcript_id);
    if (!transcript) return tool_error_json(transcript.error().message());
    const std::string needle = core::to_lower(request.query);
    Json matches = Json::array();
    const auto& cues = transcript->cues;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (core::to_lower(cues[i].text).find(needle) == std::string::npos) continue;
        Json context = Json::array();
        // The context is the match with one neighbour on each side: cues 4 to 6 for index 5, and 0
        // to 1 for index 0, where subtracting one would wrap the unsigned index. Neighbouring
        // matches repeat each other's cues.
        for (std::size_t j = i > 0 ? i - 1 : 0; j <= i + 1 && j < cues.size(); ++j) context.push_back(cue_json(cues[j]));
        matches.push_back({{"match", cue_json(cues[i])}, {"context", std::move(context)}});
    }
    // The elements of a braced list are evaluated from left to right, so the count is read before
    // the matches are moved out; swapping those two entries would report 0.
    return tool_json_text({{"event_id", request.event_id},
                           {"transcript_id", transcript->transcript_id},
                           {"query", request.query},
                           {"count", matches.size()},
                           {"matches", std::move(matches)}});
}

}  // namespace lumora::tools
