// The calendar records the screens receive, built from Graph's records: defaults, the attendee preview, the
// meeting address fallback, the calendar's edit right, and the search hit's preview.
#include <gtest/gtest.h>

#include "graph/calendar_caches.h"
#include "graph/calendar_view_records.h"
#include "core/codec/base64.h"

namespace {

using namespace lumora::graph;

template <class T>
T read(const char* json) {
    auto value = core::json::parse_record<T>(json);
    EXPECT_TRUE(value) << value.error().message();
    return value ? *value : T{};
}

TEST(CalendarViewRecordsTest, AMonthEventFillsItsDefaultsAndKeepsEveryKey) {
    const auto info = calendar_event_info(read<CalendarEvent>(R"({"id":"e1","end":{"dateTime":"2025-03-03T10:00:00.0000000","timeZone":"UTC"}})"));
    EXPECT_EQ(core::json::write_record(info),
              R"({"id":"e1","subject":"","body_preview":null,"start_datetime":"","end_datetime":"2025-03-03T10:00:00.0000000",)"
              R"("start_timezone":null,"end_timezone":"UTC","location":null,"is_all_day":false,"is_online_meeting":false,)"
              R"("is_cancelled":false,"organizer_name":null,"organizer_email":null,"attendee_count":0,)"
              R"("attendees_preview":null,"importance":"normal","online_meeting_url":null,"calendar_name":null,)"
              R"("is_shared_calendar":false,"web_link":null})");
}

TEST(CalendarViewRecordsTest, TheAttendeePreviewNamesAtMostThreeAndCountsEveryone) {
    struct Case {
        const char* attendees;
        int count;
        std::optional<std::string> preview;
    };
    const Case cases[] = {
        // The second names no one; the fourth has only an address; the fifth is past the three shown.
        {R"([{"emailAddress":{"name":"Ana","address":"ana@x"}},{"emailAddress":{}},{"emailAddress":{"name":"Luis"}},
             {"emailAddress":{"address":"eva@x"}},{"emailAddress":{"name":"Sol"}}])",
         5, "Ana, Luis, eva@x"},
        {R"([{"type":"required"},{"emailAddress":{}}])", 2, std::nullopt},
        {R"([])", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attendees);
        const auto info = calendar_event_info(
            read<CalendarEvent>((std::string(R"({"id":"e","attendees":)") + c.attendees + "}").c_str()));
        EXPECT_EQ(info.attendee_count, c.count);
        EXPECT_EQ(info.attendees_preview, c.preview);
    }
}

TEST(CalendarViewRecordsTest, TheMeetingAddressFallsBackToTheJoinUrl) {
    auto e = read<CalendarEvent>(R"({"id":"e","onlineMeeting":{"joinUrl":"https://join/1"},"isCancelled":true})");
    EXPECT_EQ(calendar_event_info(e).online_meeting_url, "https://join/1");
    EXPECT_TRUE(calendar_event_info(e).is_cancelled);
    e.onlineMeetingUrl = "https://direct";
    EXPECT_EQ(calendar_event_info(e).online_meeting_url, "https://direct");
}

TEST(CalendarViewRecordsTest, ACalendarIsEditableOnlyWhenGraphSaysSo) {
    struct Case {
        const char* calendar;
        bool can_edit;
    };
    const Case cases[] = {
        {R"({"id":"c","name":"n"})", false},
        {R"({"id":"c","name":"n","canShare":true,"canEdit":false})", false},
        {R"({"id":"c","name":"n","canShare":false,"canEdit":true})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calendar);
        EXPECT_EQ(available_calendar_info(read<Calendar>(c.calendar)).can_edit, c.can_edit);
    }
    const auto shared = available_calendar_info(
        read<Calendar>(R"({"id":"c","name":"Equipo","color":"lightBlue","owner":{"name":"Ana"},"isShared":true})"));
    EXPECT_EQ(core::json::write_record(shared),
              R"({"id":"c","name":"Equipo","is_default":false,"can_edit":false,"owner_email":null,"color":"lightBlue","is_shared":true})");
}

TEST(CalendarViewRecordsTest, ASearchHitPreviewsItsBodyOrElseItsSubject) {
    EXPECT_EQ(calendar_search_result(read<CalendarEvent>(R"({"id":"e","subject":"Reunión"})")).content_preview, "Reunión");
    EXPECT_EQ(calendar_search_result(read<CalendarEvent>(R"({"id":"e","subject":"S","bodyPreview":"B"})")).content_preview, "B");
    EXPECT_EQ(core::json::write_record(calendar_search_result(read<CalendarEvent>(R"({"id":"e"})"))),
              R"({"event_id":"e","subject":"","content_preview":"","start_datetime":"","end_datetime":"",)"
              R"("is_all_day":false,"location":null,"organizer_name":null,"is_online_meeting":false})");
}

TEST(CalendarViewRecordsTest, EventDetailsLeaveOutAttendeesWithoutAnAddressRecord) {
    const auto details = calendar_event_details(read<CalendarEvent>(
        R"({"id":"e","attendees":[{"type":"optional"},{"emailAddress":{"address":"a@x"},"status":{"response":"accepted"}}]})"));
    ASSERT_EQ(details.attendees.size(), 1u);
    EXPECT_EQ(details.attendees[0].email, "a@x");
    EXPECT_EQ(details.attendees[0].response, "accepted");
}

TEST(CalendarViewRecordsTest, TheCacheAccountComesFromTheTokenClaims) {
    auto jwt = [](const std::string& claims) {
        return "eyJhbGciOiJub25lIn0." + core::base64_encode(claims, core::Base64Variant::UrlSafeNoPad) + ".sig";
    };
    EXPECT_EQ(account_of_token(jwt(R"({"tid":"t1","oid":"o1","exp":1})")), "t1/o1");
    // Tokens of one account share the name; others never do.
    EXPECT_EQ(account_of_token(jwt(R"({"oid":"o1","tid":"t1","exp":2})")), "t1/o1");
    EXPECT_NE(account_of_token(jwt(R"({"tid":"t1","oid":"o2"})")), "t1/o1");
    const std::string opaque = account_of_token("opaque-token");
    EXPECT_TRUE(opaque.starts_with("token:")) << opaque;
    EXPECT_NE(opaque, account_of_token("other-token"));
    EXPECT_TRUE(account_of_token(jwt(R"({"tid":"t1"})")).starts_with("token:"));
    EXPECT_TRUE(account_of_token("a.%%%.c").starts_with("token:"));
}

}  // namespace
