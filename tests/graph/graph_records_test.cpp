// Graph records: reading rules by table, the cache form's round trip, and the event details' defaults.
#include <gtest/gtest.h>

#include "core/json/json_value.h"
#include "graph/calendar_records.h"
#include "graph/content_records.h"

namespace {

using namespace lumora::graph;

template <class T>
std::string read_error(std::string_view text) {
    auto r = core::json::parse_record<T>(text);
    return r ? std::string("ok") : r.error().message();
}

TEST(GraphRecordsTest, ReadingErrorsNameTheRecordAndThePlace) {
    const std::pair<std::string, std::string> cases[] = {
        {read_error<CalendarEvent>(R"({"subject":"x"})"), "missing field `id` at line 1 column 15"},
        {read_error<CalendarEvent>(R"({"id":"a","start":{"dateTime":"2025"}})"), "missing field `timeZone` at line 1 column 37"},
        {read_error<CalendarEvent>(R"({"id":"a","organizer":5})"), "invalid type: integer `5`, expected struct Recipient at line 1 column 23"},
        {read_error<GraphMessage>(R"({"id":"a","from":5})"), "invalid type: integer `5`, expected struct GraphRecipient at line 1 column 18"},
        {read_error<RecurrencePattern>(R"({"interval":1.0})"), "invalid type: floating point `1.0`, expected i32 at line 1 column 15"},
        {read_error<RecurrencePattern>(R"({"interval":2147483648})"), "invalid value: integer `2147483648`, expected i32 at line 1 column 22"},
        {read_error<MailFolder>(R"({"id":"a","displayName":"b","unreadItemCount":null})"), "invalid type: null, expected i32 at line 1 column 50"},
        {read_error<TeamsMessage>(R"({"id":"a","body":null,"createdDateTime":"t"})"), "invalid type: null, expected struct MessageBody at line 1 column 21"},
        {read_error<Chat>(R"({"id":"a"})"), "missing field `chatType` at line 1 column 10"},
        {read_error<Page>(R"({"id":"a","title":"","createdDateTime":"c","lastModifiedDateTime":"m","links":{"oneNoteWebUrl":{}}})"),
         "missing field `href` at line 1 column 97"},
        {read_error<SearchHitsContainer>(R"({"total":-1})"), "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {read_error<CalendarEvent>(R"({"id":"a","Subject":"case differs","unknown":[[[[{}]]]]})"), "ok"},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(GraphRecordsTest, DefaultsAndAbsentValuesFollowEachField) {
    auto folder = core::json::parse_record<MailFolder>(R"({"id":"f","displayName":"Inbox","parentFolderId":null})");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->totalItemCount, 0);
    EXPECT_FALSE(folder->isHidden);
    EXPECT_FALSE(folder->parentFolderId);

    auto item = core::json::parse_record<DriveItem>(R"({"id":"d","name":"n","deleted":{"state":"deleted"},"size":null})");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->deleted);
    EXPECT_FALSE(item->size);

    auto hit = core::json::parse_record<SearchHit>(R"({"resource":null})");
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->resource.is_null());
    EXPECT_EQ(read_error<SearchHit>(R"({"hitId":"x"})"), "missing field `resource` at line 1 column 13");

    auto person = core::json::parse_record<GraphPerson>(R"({"id":"p","scoredEmailAddresses":[{"relevanceScore":3}],"personType":{"class":"Person"}})");
    ASSERT_TRUE(person);
    EXPECT_EQ(person->scoredEmailAddresses->at(0).relevanceScore, 3.0);
    EXPECT_EQ(person->personType->class_, "Person");
}

TEST(GraphRecordsTest, TheCacheFormWritesEveryKeyAndReadsBackEqual) {
    CalendarEvent e;
    e.id = "AAMk";
    e.subject = "Revisión";
    e.start = DateTimeTimeZone{"2025-03-01T10:00:00.0000000", "UTC"};
    e.locations = std::vector<Location>{};
    Location loc;
    loc.displayName = "Sala";
    loc.coordinates = GeoCoordinates{40.4168, -3.7038};
    e.location = loc;
    Attendee a;
    a.emailAddress = EmailAddress{"Vaz Vare", "vaz@example.com"};
    a.status = ResponseStatus{"accepted", std::nullopt};
    e.attendees = std::vector<Attendee>{a};
    PatternedRecurrence rec;
    rec.pattern = RecurrencePattern{"weekly", 1, std::vector<std::string>{"monday"}, std::nullopt, std::nullopt, "sunday", std::nullopt};
    e.recurrence = rec;

    const std::string text = core::json::write_record(e);
    auto tree = core::json::parse_value(text).value();
    EXPECT_EQ(tree.size(), 28u);
    EXPECT_TRUE(tree["body"].is_null());
    EXPECT_EQ(tree["locations"], core::Json::array());
    EXPECT_TRUE(tree.contains("@removed"));
    EXPECT_EQ(text.rfind(R"({"id":"AAMk","@removed":null,"subject":"Revisión")", 0), 0u) << text;

    auto back = core::json::parse_record<CalendarEvent>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, e);

    auto list = core::json::parse_record<std::vector<CalendarEvent>>(core::json::write_record(std::vector<CalendarEvent>{e, e}));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
}

TEST(GraphRecordsTest, EventDetailsFillTheirDefaults) {
    auto event = core::json::parse_record<CalendarEvent>(
        R"({"id":"e","onlineMeeting":{"joinUrl":"https://join"},"attendees":[{"emailAddress":{"address":"a@b"}}],
            "organizer":{"emailAddress":{"name":"Org"}}})");
    ASSERT_TRUE(event);
    const auto d = calendar_event_details(*event);
    EXPECT_EQ(d.subject, "");
    EXPECT_EQ(d.online_meeting_url, "https://join");
    EXPECT_EQ(d.importance, "normal");
    EXPECT_EQ(d.sensitivity, "normal");
    EXPECT_EQ(d.show_as, "busy");
    ASSERT_EQ(d.attendees.size(), 1u);
    EXPECT_EQ(d.attendees[0].attendee_type, "required");
    EXPECT_EQ(d.attendees[0].response, "none");
    EXPECT_EQ(d.attendees[0].name, "");
    EXPECT_EQ(d.organizer_name, "Org");
    EXPECT_FALSE(d.organizer_email);
    const std::string json = core::json::write_record(d);
    EXPECT_NE(json.find(R"("calendar_name":null,"is_shared_calendar":false)"), std::string::npos) << json;
}

TEST(GraphRecordsTest, AParsedValueReadsWithoutPositions) {
    core::Json v = {{"subject", "x"}};
    auto missing = calendar_event_from_value(v);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing field `id`");
}

}  // namespace
