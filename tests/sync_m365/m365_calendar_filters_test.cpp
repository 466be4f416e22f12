// The calendar search tool's narrowing filters (attendee, time of day) and the transcript tools' reuse of a
// transcript already read, against the loopback Graph peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "m365_fixture.h"
#include "auth/token_provider.h"
#include "tools/m365/m365_tools.h"

namespace m365_test {
namespace {

using namespace lumora;

class CalendarToolFilters : public M365Test {
protected:
    // The base set-up comes first because it opens the pool that the tools are given here.
    void SetUp() override {
        M365Test::SetUp();
        // Graph answers in UTC; the time-of-day filter reads local hours, so the zone is fixed here.
        setenv("TZ", "UTC", 1);
        // Makes the C library read the changed TZ variable again, before any tool converts an
        // hour.
        tzset();
        tools::M365ToolServices services;
        services.pool = pool_;
        services.tokens = std::make_shared<auth::StaticTokenProvider>(peer_.token());
        // The callback holds a pointer to the fixture and builds the options anew at each call.
        // The tools must therefore not outlive the fixture; as a member of this class, tools_ is
        // released before the base's members.
        services.graph_options = [this] { return core::Result<graph::GraphClientOptions>(graph_options()); };
        tools_ = std::make_shared<tools::M365Tools>(services);
    }

    // A refused request is also answered as JSON, with "error" set, so this helper serves the
    // failing case as well as the good ones.
    core::Json search(tools::SearchCalendarRequest request) {
        return core::Json::parse(tools_->search_calendar(request, core::CancellationToken()));
    }

    std::shared_ptr<tools::M365Tools> tools_;
};

std::string event(const std::string& id, const std::string& start_hour, const std::string& attendee,
                  bool all_day = false) {
    return fmt::format(R"({{"id":"{}","subject":"S {}","isAllDay":{},
        "start":{{"dateTime":"2026-12-17T{}:00:00.0000000","timeZone":"UTC"}},
        "end":{{"dateTime":"2026-12-17T23:00:00.0000000","timeZone":"UTC"}},
        "organizer":{{"emailAddress":{{"name":"Organiza","address":"org@example.com"}}}},
        "attendees":[{{"emailAddress":{{"name":"{}","address":"{}@example.com"}},"type":"required"}}]}})",
                       id, id, all_day ? "true" : "false", start_hour, attendee, attendee);
}

// Keeps the order of the answer, so comparing with an expected list checks the order as well as
// the choice of events.
std::vector<std::string> ids(const core::Json& answer) {
    std::vector<std::string> out;
    for (const auto& e : answer["events"]) out.push_back(e["event_id"]);
    return out;
}

// The scripted answer holds all four events whatever the request asks for, so any narrowing seen
// below is done by the tool itself.
TEST_F(CalendarToolFilters, AttendeeAndTimeOfDayNarrowTheWindow) {
    peer_.json("/me/calendarView", "{\"value\":[" + event("a", "08", "Vaz") + "," + event("b", "13", "Eva") + "," +
                                       event("c", "19", "eva.ruiz") + "," + event("d", "00", "Eva", true) + "]}");
    // An unset optional leaves that filter out of the request.
    struct Case {
        const char* name;
        std::optional<std::string> attendee;
        std::optional<std::string> time_of_day;
        std::vector<std::string> expected;
    };
    // "eva" matches b, c and d, by name or address. Adding "afternoon" leaves just b, which starts
    // at 13:00: c starts at 19:00, and d lasts all day and so belongs to no time of day.
    const Case cases[] = {
        {"no filter", {}, {}, {"a", "b", "c", "d"}},
        {"attendee by name, any case", "EVA", {}, {"b", "c", "d"}},
        {"attendee by address", "vaz@example", {}, {"a"}},
        {"the organiser counts", "org@", {}, {"a", "b", "c", "d"}},
        {"morning", {}, "morning", {"a"}},
        {"afternoon", {}, "Afternoon", {"b"}},
        {"evening, all-day events excluded", {}, "evening", {"c"}},
        {"both", "eva", "afternoon", {"b"}},
        {"nobody", "nadie", {}, {}},
    };
    for (const auto& c : cases) {
        // A new request for each case, so that no filter is carried over from the one before.
        tools::SearchCalendarRequest request;
        request.start_date = "2026-12-17";
        request.attendee = c.attendee;
        request.time_of_day = c.time_of_day;
        const auto answer = search(request);
        EXPECT_EQ(ids(answer), c.expected) << c.name << ": " << answer.dump();
        EXPECT_EQ(answer["count"], c.expected.size()) << c.name;
    }

    // Paging counts only the events that pass the filter.
    tools::SearchCalendarRequest paged;
    // With "eva" the list is b, c, d, so skipping one and taking one gives c, and d is still to
    // come. If the offset counted unfiltered events, the page would start at b.
    paged.start_date = "2026-12-17";
    paged.attendee = "eva";
    paged.limit = 1;
    paged.offset = 1;
    const auto page = search(paged);
    EXPECT_EQ(ids(page), std::vector<std::string>{"c"});
    EXPECT_EQ(page["has_more"], true);

    tools::SearchCalendarRequest wrong;
    // An unknown word has to come back as an error; an empty list could be taken for a day without
    // events.
    wrong.time_of_day = "noche";
    EXPECT_EQ(search(wrong)["error"], true);
}

// Follows the chain from the event to its transcript: the event's join address matches that of
// meeting meet-1, whose transcript list names tr-1, whose content is the text. All three tool
// calls share one tools_ object, since the reuse under test depends on it.
TEST_F(CalendarToolFilters, ReadingATranscriptBySegmentsDownloadsItOnce) {
    peer_.json("/me/events/ev-1", R"({"id":"ev-1","subject":"Revisión","isOnlineMeeting":true,
        "onlineMeeting":{"joinUrl":"https://teams.example/join/1"}})");
    peer_.json("/me/onlineMeetings", R"({"value":[{"id":"meet-1","joinWebUrl":"https://teams.example/join/1"}]})");
    peer_.json("/me/onlineMeetings/meet-1/transcripts", R"({"value":[{"id":"tr-1"}]})");
    peer_.server().route("GET", "/v1.0/me/onlineMeetings/meet-1/transcripts/tr-1/content",
                         testing_support::ScriptedResponse::text(
                             "WEBVTT\n\n00:00:01.000 --> 00:00:05.000\n<v Vaz>Empezamos</v>\n\n"
                             "00:40:00.000 --> 00:40:04.000\n<v Eva>Aprobado</v>\n"));
    // Only the path of the transcript's text ends in "/content"; the requests for the event, the
    // meeting and the transcript list are not counted.
    auto downloads = [&] {
        int count = 0;
        for (const auto& r : peer_.requests()) count += r.path.ends_with("/content") ? 1 : 0;
        return count;
    };
    tools::GetMeetingTranscriptSegmentRequest first;
    first.event_id = "ev-1";
    first.start_minute = 0;
    first.end_minute = 20;
    const auto a = core::Json::parse(tools_->get_meeting_transcript_segment(first, core::CancellationToken()));
    ASSERT_EQ(a["cues"].size(), 1u) << a.dump();
    auto second = first;
    // Minutes 20 to 60 take in the cue at 40:00 and leave out the one at one second, which was the
    // whole of the first answer.
    second.start_minute = 20;
    second.end_minute = 60;
    const auto b = core::Json::parse(tools_->get_meeting_transcript_segment(second, core::CancellationToken()));
    // Fatal, because the next check reads the first cue.
    ASSERT_EQ(b["cues"].size(), 1u) << b.dump();
    EXPECT_EQ(b["cues"][0]["speaker"], "Eva");
    tools::SearchMeetingTranscriptRequest find;
    find.event_id = "ev-1";
    // In lower case, while the cue says "Aprobado", so the search has to ignore case.
    find.query = "aprobado";
    EXPECT_EQ(core::Json::parse(tools_->search_meeting_transcript(find, core::CancellationToken()))["count"], 1);
    EXPECT_EQ(downloads(), 1);
}

// The time is passed in as an argument, so expiry is checked without waiting. A lookup has to
// match the session's token, the event and the third key together: changing any one of them
// misses.
TEST(TranscriptCache, EntriesExpireAndBelongToTheirSession) {
    tools::TranscriptCache cache;
    const auto t0 = std::chrono::steady_clock::time_point{};
    cache.store("token-a", "ev", "", tools::CachedTranscript{"m", "t", {}}, t0);
    EXPECT_TRUE(cache.find("token-a", "ev", "", t0 + std::chrono::minutes(9)));
    EXPECT_FALSE(cache.find("token-b", "ev", "", t0));
    EXPECT_FALSE(cache.find("token-a", "ev", "t", t0));
    // The limit is exclusive: an entry is already gone when its age equals the lifetime.
    EXPECT_FALSE(cache.find("token-a", "ev", "", t0 + tools::TranscriptCache::lifetime));
    // Stores one entry more than fits. With a capacity of 3 the keys would be 0 to 3, and 0 would
    // have to go. All are stored at the same instant, so the order of insertion decides which is
    // the oldest, not the time.
    for (int i = 0; i <= static_cast<int>(tools::TranscriptCache::capacity); ++i) {
        cache.store("s", std::to_string(i), "", tools::CachedTranscript{}, t0);
    }
    EXPECT_FALSE(cache.find("s", "0", "", t0));  // the oldest made room
    EXPECT_TRUE(cache.find("s", std::to_string(tools::TranscriptCache::capacity), "", t0));
}

}  // namespace
}  // namespace m365_test
