// The calendar commands through the table against the loopback Graph peer and a real database: record shapes,
// the month window across a clock change, the cache's fresh, stale, refreshed and cleared paths, the account scoping
// of the cache, the stored choice of calendars, inline pictures, the event search and the web calendar address.
#include "calendar_commands_fixture.h"

namespace commands_test {
namespace {

TEST_F(CalendarCommandsTest, EveryGraphCommandAnswersASignedOutUserWithTheSignInText) {
    // Month 13 and the blank query are bad values on purpose: a signed-out user must get the
    // sign-in text even then, so the session is checked before the values are.
    const std::pair<const char*, core::Json> calls[] = {
        {"calendar_get_available_calendars", core::Json::object()},
        {"calendar_get_events_by_period", {{"year", 2025}, {"month", 13}}},
        {"calendar_get_event_details", {{"eventId", "e1"}}},
        {"calendar_get_event_with_images", {{"eventId", "e1"}}},
        {"calendar_search_events", {{"query", "  "}}},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error(name, args), not_signed_in);
    }
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(CalendarCommandsTest, ArgumentsAreCheckedBeforeAnythingRuns) {
    // Signed in, so that the sign-in error cannot hide the argument errors under test.
    sign_in();
    struct Case {
        const char* name;
        core::Json args;
        const char* error;
    };
    const Case cases[] = {
        {"calendar_get_events_by_period", {{"year", 2025}},
         "invalid args `month` for command `calendar_get_events_by_period`: command calendar_get_events_by_period "
         "missing required key month"},
        {"calendar_get_event_details", core::Json::object(),
         "invalid args `eventId` for command `calendar_get_event_details`: command calendar_get_event_details missing "
         "required key eventId"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error(c.name, c.args), c.error);
    }
    // Wrong types and widths name the key and the command.
    for (const core::Json& args : {core::Json{{"year", 2025}, {"month", 3.0}}, core::Json{{"year", 2025}, {"month", -1}},
                                   core::Json{{"year", 3000000000LL}, {"month", 3}}}) {
        SCOPED_TRACE(args.dump());
        // 3.0 is a float, -1 does not fit an unsigned month, and 3000000000 is above 2147483647,
        // the largest signed 32-bit number. Only the start of the text is compared, as the rest
        // differs by case.
        EXPECT_TRUE(error("calendar_get_events_by_period", args).starts_with("invalid args `"));
    }
    EXPECT_TRUE(error("calendar_search_events", {{"query", "x"}, {"top", -1}})
                    .starts_with("invalid args `top` for command `calendar_search_events`"));
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(CalendarCommandsTest, CalendarsAreListedFromEveryPageWithTheirOwnEditRight) {
    sign_in();
    // Two strings are two pages, and the command has to follow the first to the second to return
    // all three calendars.
    peer.pages("/me/calendars",
               {R"([{"id":"c1","name":"Calendario","isDefaultCalendar":true,"canShare":true,"canEdit":true,
                     "owner":{"name":"Ana","address":"ana@x.es"},"color":"auto"}])",
                R"([{"id":"c2","name":"Equipo","canShare":true,"canEdit":false,"owner":{"name":"Luis"},"isShared":true},
                    {"id":"c3","name":"Festivos"}])"});
    // c2 has canShare true and canEdit false and comes out as not editable, so the right to share
    // is not taken for the right to edit. Fields that Graph leaves out become false or null, as
    // for c3, and an owner without an address gives a null owner_email.
    const core::Json expected = core::Json::parse(
        R"([{"id":"c1","name":"Calendario","is_default":true,"can_edit":true,"owner_email":"ana@x.es","color":"auto","is_shared":false},
            {"id":"c2","name":"Equipo","is_default":false,"can_edit":false,"owner_email":null,"color":null,"is_shared":true},
            {"id":"c3","name":"Festivos","is_default":false,"can_edit":false,"owner_email":null,"color":null,"is_shared":false}])");
    EXPECT_EQ(value("calendar_get_available_calendars"), expected);
    EXPECT_EQ(requests_to("/me/calendars"), 2u);

    // Within the hour the same list comes from the cache; a failing Graph is not asked.
    peer.fail("/me/calendars", 503);
    // The peer now answers 503, so an equal list and an unchanged count of 2 can only come from
    // the cache.
    EXPECT_EQ(value("calendar_get_available_calendars"), expected);
    EXPECT_EQ(requests_to("/me/calendars"), 2u);

    // Without a cached list the failure is the command's.
    ASSERT_TRUE(caches->clear_namespace("calendar"));
    EXPECT_TRUE(error("calendar_get_available_calendars").starts_with("Failed to fetch calendars: Graph API returned error: 503"));
}

TEST_F(CalendarCommandsTest, AnotherAccountNeverReadsTheCachedAnswersOfTheFirst) {
    sign_in();
    // Fills the cache for the first session. The clock does not move in this test, so the entry is
    // still fresh when the second session asks.
    peer.pages("/me/calendars", {R"([{"id":"c1","name":"Calendario"}])"});
    ASSERT_EQ(value("calendar_get_available_calendars").size(), 1u);
    // The peer does not know the second session's token: its answer must come from Graph, which refuses it.
    sign_in("token-of-another-account");
    // A 401 is the right outcome here: it proves that the request went to Graph and was not
    // answered with the first account's list.
    EXPECT_TRUE(error("calendar_get_available_calendars").starts_with("Failed to fetch calendars: Graph API returned error: 401"));
}

TEST_F(CalendarCommandsTest, TheChoiceOfCalendarsIsStoredAndEmptiesTheCalendarCache) {
    // Reading the choice needs no session, and with nothing stored it is an empty list and not an
    // error.
    EXPECT_EQ(value("calendar_get_sync_config"), core::Json::parse(R"({"enabled_calendars":[]})"));

    // An empty list, a list with only disabled calendars and a missing key all mean that nothing
    // is enabled, so all three get the same refusal.
    for (const char* refused : {R"({"enabled_calendars":[]})",
                                R"({"enabled_calendars":[{"id":"c1","name":"A","is_enabled":false,"is_shared":false}]})",
                                R"({})"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(error("calendar_update_sync_config", {{"config", core::Json::parse(refused)}}),
                  "At least one calendar must be enabled");
    }
    // This entry lacks is_shared. It is enabled, so the rule above would pass it; the refusal
    // comes from reading the argument.
    EXPECT_TRUE(error("calendar_update_sync_config",
                      {{"config", core::Json::parse(R"({"enabled_calendars":[{"id":"c1","name":"A","is_enabled":true}]})")}})
                    .starts_with("invalid args `config` for command `calendar_update_sync_config`"));

    sign_in();
    peer.pages("/me/calendars", {R"([{"id":"c1","name":"A"}])"});
    // Puts a list in the cache first, so that the request count at the end can show whether saving
    // the choice emptied it.
    ASSERT_EQ(value("calendar_get_available_calendars").size(), 1u);

    // The list is stored as given: c2 appears twice and zz is a calendar the peer never listed,
    // and both stay. Only the null owner_email changes, as it is left out of the stored form.
    const core::Json choice = core::Json::parse(
        R"({"enabled_calendars":[{"id":"c1","name":"A","is_enabled":true,"is_shared":false,"owner_email":"a@x"},
                                 {"id":"c2","name":"B","is_enabled":false,"is_shared":true,"owner_email":null},
                                 {"id":"c2","name":"B","is_enabled":false,"is_shared":true},
                                 {"id":"zz","name":"?","is_enabled":false,"is_shared":false}]})");
    EXPECT_TRUE(value("calendar_update_sync_config", {{"config", choice}}).is_null());
    const core::Json stored = core::Json::parse(
        R"({"enabled_calendars":[{"id":"c1","name":"A","is_enabled":true,"is_shared":false,"owner_email":"a@x"},
                                 {"id":"c2","name":"B","is_enabled":false,"is_shared":true},
                                 {"id":"c2","name":"B","is_enabled":false,"is_shared":true},
                                 {"id":"zz","name":"?","is_enabled":false,"is_shared":false}]})");
    EXPECT_EQ(value("calendar_get_sync_config"), stored);
    EXPECT_EQ(stored_config().integrations.calendar_sync.enabled_calendars.size(), 4u);

    // The next list asks Graph again.
    ASSERT_EQ(value("calendar_get_available_calendars").size(), 1u);
    // One request from before the save and one after it. A count of 1 would mean that the old list
    // was still served.
    EXPECT_EQ(requests_to("/me/calendars"), 2u);
}

TEST_F(CalendarCommandsTest, AFailedSaveOfTheChoiceChangesNothing) {
    const auto file = *folders.app_config_path();
    // Puts a directory with something in it where the config file belongs, so a file can neither
    // be written at that path nor renamed onto it.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "blocker");
    const core::Json choice =
        core::Json::parse(R"({"enabled_calendars":[{"id":"c1","name":"A","is_enabled":true,"is_shared":false}]})");
    EXPECT_TRUE(error("calendar_update_sync_config", {{"config", choice}}).starts_with("Failed to save config: "));
    // The config in memory must match what is on disk, so a failed save may not leave the new
    // choice behind in it.
    EXPECT_TRUE(config.integrations.calendar_sync.enabled_calendars.empty());
    EXPECT_EQ(value("calendar_get_sync_config"), core::Json::parse(R"({"enabled_calendars":[]})"));
}

TEST_F(CalendarCommandsTest, AMonthIsAskedForItsLocalWindowAcrossTheClockChange) {
    sign_in();
    // The first event has most of its fields set and the second has only an id, to show both the
    // mapping and the defaults. They are on separate pages, so the events of both have to be
    // joined.
    peer.pages("/me/calendarView",
               {R"([{"id":"e1","subject":"Planificación","start":{"dateTime":"2025-03-03T08:00:00.0000000","timeZone":"UTC"},
                     "end":{"dateTime":"2025-03-03T09:00:00.0000000","timeZone":"UTC"},"isCancelled":true,
                     "location":{"displayName":"Sala 2"},"organizer":{"emailAddress":{"name":"Ana","address":"ana@x"}},
                     "attendees":[{"emailAddress":{"name":"Luis"}},{"type":"optional"}],"importance":"high",
                     "onlineMeeting":{"joinUrl":"https://teams/join"},"webLink":"https://outlook/e1"}])",
                R"([{"id":"e2"}])"});
    const core::Json events = value("calendar_get_events_by_period", {{"year", 2025}, {"month", 3}});
    // attendee_count is 2 but the preview names only Luis, because the other attendee has no name.
    // A join address alone does not make is_online_meeting true. The cancelled event is kept and
    // marked. For e2 the missing subject and times become empty strings and the importance
    // "normal", while most other missing texts are null.
    const core::Json expected = core::Json::parse(
        R"([{"id":"e1","subject":"Planificación","body_preview":null,"start_datetime":"2025-03-03T08:00:00.0000000",
             "end_datetime":"2025-03-03T09:00:00.0000000","start_timezone":"UTC","end_timezone":"UTC","location":"Sala 2",
             "is_all_day":false,"is_online_meeting":false,"is_cancelled":true,"organizer_name":"Ana","organizer_email":"ana@x",
             "attendee_count":2,"attendees_preview":"Luis","importance":"high","online_meeting_url":"https://teams/join",
             "calendar_name":null,"is_shared_calendar":false,"web_link":"https://outlook/e1"},
            {"id":"e2","subject":"","body_preview":null,"start_datetime":"","end_datetime":"","start_timezone":null,
             "end_timezone":null,"location":null,"is_all_day":false,"is_online_meeting":false,"is_cancelled":false,
             "organizer_name":null,"organizer_email":null,"attendee_count":0,"attendees_preview":null,"importance":"normal",
             "online_meeting_url":null,"calendar_name":null,"is_shared_calendar":false,"web_link":null}])");
    EXPECT_EQ(events, expected);
    const auto first = peer.requests().at(0);
    // The month runs from local midnight to local midnight. On 1 March Madrid is at UTC+1, so the
    // start is 28 February 23:00 UTC; on 1 April it is at UTC+2, so the end is 31 March 22:00 UTC.
    // One offset for both ends would be an hour off at one of them.
    EXPECT_TRUE(first.query.starts_with("startDateTime=2025-02-28T23%3A00%3A00&endDateTime=2025-03-31T22%3A00%3A00&$top=100"))
        << first.query;
    // Asks Graph to give event times in UTC, which is what the start and end zones in the records
    // above say.
    EXPECT_EQ(first.header("Prefer"), "outlook.timezone=\"UTC\"");

    auto connection = pool->acquire().value();
    auto keys = connection->fetch_one("SELECT group_concat(cache_key) AS k FROM graph_cache", {}).value();
    // The part before the last bar is left open here; the month in the key is padded to two
    // digits.
    EXPECT_TRUE(keys.get<std::string>("k").value().ends_with("|calendar:events:2025-03"));
}

TEST_F(CalendarCommandsTest, AMonthIsServedFreshThenStaleWhileItIsFetchedAgain) {
    sign_in();
    peer.pages("/me/calendarView", {R"([{"id":"old"}])"});
    const core::Json args = {{"year", 2025}, {"month", 12}};
    ASSERT_EQ(value("calendar_get_events_by_period", args).at(0)["id"], "old");
    // A month is fresh for 900 seconds. At 899 it still comes from the cache without a request,
    // and the one second added below makes it expire.
    clock->advance(std::chrono::seconds(899));
    ASSERT_EQ(value("calendar_get_events_by_period", args).at(0)["id"], "old");
    EXPECT_EQ(requests_to("/me/calendarView"), 1u);

    peer.pages("/me/calendarView", {R"([{"id":"new"}])"});
    clock->advance(std::chrono::seconds(1));
    // Expired: the stored month at once, a new one fetched behind it.
    ASSERT_EQ(value("calendar_get_events_by_period", args).at(0)["id"], "old");
    // The refresh runs behind the answer, so the count and the new content can be checked only
    // after it has ended.
    wait_for_refreshes();
    EXPECT_EQ(requests_to("/me/calendarView"), 2u);
    // The refreshed month was stored with a new lifetime, so this read gets it without a third
    // request.
    EXPECT_EQ(value("calendar_get_events_by_period", args).at(0)["id"], "new");
    EXPECT_EQ(requests_to("/me/calendarView"), 2u);
    // December's window ends in the next year: midnight of 1 January 2026 in Madrid is 31 December
    // 23:00 UTC. Both ends are at UTC+1 here.
    EXPECT_TRUE(peer.requests().back().query.starts_with(
        "startDateTime=2025-11-30T23%3A00%3A00&endDateTime=2025-12-31T23%3A00%3A00"));
}

TEST_F(CalendarCommandsTest, ARefreshAsksGraphWithinTheCacheTimeAndKeepsItsAnswerForTheNextRead) {
    sign_in();
    peer.pages("/me/calendarView", {R"([{"id":"old"}])"});
    const core::Json args = {{"year", 2025}, {"month", 12}};
    ASSERT_EQ(value("calendar_get_events_by_period", args).at(0)["id"], "old");
    peer.pages("/me/calendarView", {R"([{"id":"new"}])"});
    core::Json refresh = args;
    // The clock has not moved, so the stored month is still fresh and only this flag can cause a
    // second request.
    refresh["refresh"] = true;
    EXPECT_EQ(value("calendar_get_events_by_period", refresh).at(0)["id"], "new");
    EXPECT_EQ(requests_to("/me/calendarView"), 2u);
    // The plain read after it serves the refreshed month from the cache.
    EXPECT_EQ(value("calendar_get_events_by_period", args).at(0)["id"], "new");
    EXPECT_EQ(requests_to("/me/calendarView"), 2u);
    // A refused refresh is the command's failure, not the month kept from before.
    peer.fail("/me/calendarView", 403);
    // The cache still holds the "new" month at this point, yet the refresh reports the 403 instead
    // of falling back to it.
    EXPECT_TRUE(error("calendar_get_events_by_period", refresh)
                    .starts_with("Failed to fetch events: Graph API returned error: 403"));
}

TEST_F(CalendarCommandsTest, AMonthThatCannotBeReadNamesTheReason) {
    sign_in();
    // 0 fits the argument's type, so it passes the argument check and is refused only when the
    // month's window is worked out.
    EXPECT_EQ(error("calendar_get_events_by_period", {{"year", 2025}, {"month", 0}}),
              "Failed to fetch events: month must be 1-12, got 0");
    // The year also fits its type, but no window is made for it, so the error names both year and
    // month.
    EXPECT_EQ(error("calendar_get_events_by_period", {{"year", 10000}, {"month", 1}}),
              "Failed to fetch events: invalid year/month: 10000/1");
    // Paraguay's clocks went from 00:00 to 01:00 on 1 October 2017, so the midnight that should
    // open that month did not exist there. With no single start instant the command refuses
    // instead of picking one.
    context.calendar_zone = "America/Asuncion";
    EXPECT_EQ(error("calendar_get_events_by_period", {{"year", 2017}, {"month", 10}}),
              "Failed to fetch events: ambiguous local start datetime");
    peer.fail("/me/calendarView", 500);
    EXPECT_TRUE(error("calendar_get_events_by_period", {{"year", 2025}, {"month", 1}})
                    .starts_with("Failed to fetch events: Graph API returned error: 500"));
    auto connection = pool->acquire().value();
    // None of the failures above may leave a row, or a later read would be answered from the cache
    // with a month that was never fetched.
    EXPECT_EQ(connection->fetch_one("SELECT COUNT(*) AS n FROM graph_cache", {}).value().get<std::int64_t>("n").value(), 0);
}

}  // namespace
}  // namespace commands_test
