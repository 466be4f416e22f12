/*
 * Checks the next-run calculation against tables of cron expressions, zones and instants. A
 * five-field expression is first rewritten to the six-field form, which puts seconds in front and
 * counts Sunday as 1; it is then evaluated in the named zone and the answer comes back as UTC
 * text. compute_next_run_at takes the current instant as an argument, which lets the tables fix
 * it, while compute_next_run reads it from the clock it is given. Failures carry a NextRunError
 * code and a message, and both are compared.
 */
#include "scheduler/next_run.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/time_format.h"
#include "scheduler/cron_expression.h"
#include "support/fake_clock.h"

namespace {

using namespace lumora::scheduler;

// The text must be valid RFC 3339: a parse failure is recorded, but the value is dereferenced all
// the same.
std::chrono::system_clock::time_point at(std::string_view rfc3339) {
    auto parsed = core::parse_rfc3339(rfc3339);
    EXPECT_TRUE(parsed) << rfc3339;
    return *parsed;
}

TEST(RewriteFiveField, UnixWeekdaysMoveToSundayOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"*/30 * * * *", "0 */30 * * * *"},
        {"0 9 * * 1-5", "0 0 9 * * 2-6"},
        {"0 9 * * 0,6", "0 0 9 * * 1,7"},
        {"0 9 * * 7", "0 0 9 * * 1"},        // Sunday, as in Unix cron
        {"0 9 * * 5-7", "0 0 9 * * 6,7,1"},  // Friday to Sunday
        {"0 9 * * 0-7", "0 0 9 * * 1,2,3,4,5,6,7,1"},
        {"0 9 * * 1-5/2", "0 0 9 * * 2-6/2"},
        {"0 9 * * */2", "0 0 9 * * */2"},
        {"0 9 * * MON-FRI", "0 0 9 * * MON-FRI"},
        {"0 9 * * +3", "0 0 9 * * 4"},
        {"0 9 * * 8", "0 0 9 * * 8"},
        {"0  9\t* * 1", "0 0 9 * * 2"},
        {"0 0 9 * * 1", "0 0 9 * * 1"},  // six fields: untouched
        {"@daily", "@daily"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(rewrite_five_field(input), expected) << input;
}

// One row of the table: expr is evaluated in zone, now is given in UTC, and expected is the UTC
// text of the first run after now.
struct NextRunCase {
    const char* expr;
    const char* zone;
    const char* now;
    const char* expected;
};

TEST(ComputeNextRun, TableOfExpressionsZonesAndInstants) {
    // The next run is strictly later than now: at exactly 15:30 the half-hourly task moves on to
    // 16:00. Local times are converted with the offset of the day they fall on, so 02:30 in New
    // York on 10 March, after the clocks changed, is 06:30 UTC, and midnight on 1 January in
    // Madrid is 23:00 UTC on 31 December.
    const NextRunCase cases[] = {
        // Monday 2025-01-06, Mexico City is UTC-6 all year.
        {"0 9 * * 1", "America/Mexico_City", "2025-01-06T14:59:59.4Z", "2025-01-06T15:00:00+00:00"},
        {"0 9 * * 1", "America/Mexico_City", "2025-01-06T15:00:00.4Z", "2025-01-13T15:00:00+00:00"},
        {"0 9 * * 1-5", "America/Mexico_City", "2025-01-10T16:00:00Z", "2025-01-13T15:00:00+00:00"},
        {"*/30 * * * *", "America/Mexico_City", "2025-01-06T15:10:00Z", "2025-01-06T15:30:00+00:00"},
        {"*/30 * * * *", "America/Mexico_City", "2025-01-06T15:30:00Z", "2025-01-06T16:00:00+00:00"},
        // "7" is Sunday in the five-field form; the six-field form reads 1 as Sunday.
        {"0 9 * * 7", "America/Mexico_City", "2025-01-06T16:00:00Z", "2025-01-12T15:00:00+00:00"},
        {"0 9 * * 0", "America/Mexico_City", "2025-01-06T16:00:00Z", "2025-01-12T15:00:00+00:00"},
        {"0 9 * * 5-7", "America/Mexico_City", "2025-01-11T16:00:00Z", "2025-01-12T15:00:00+00:00"},
        {"0 0 9 * * 1", "America/Mexico_City", "2025-01-06T16:00:00Z", "2025-01-12T15:00:00+00:00"},
        // Day of month AND day of week: the first 1st that is a Monday.
        {"0 9 1 * 1", "America/Mexico_City", "2025-01-06T16:00:00Z", "2025-09-01T15:00:00+00:00"},
        {"0 9 * JAN MON", "America/Mexico_City", "2025-01-31T16:00:00Z", "2026-01-05T15:00:00+00:00"},
        {"@daily", "America/Mexico_City", "2025-01-06T15:00:00Z", "2025-01-07T06:00:00+00:00"},
        {"@hourly", "UTC", "2025-01-06T15:00:00Z", "2025-01-06T16:00:00+00:00"},
        {"@weekly", "UTC", "2025-01-06T15:00:00Z", "2025-01-12T00:00:00+00:00"},
        {"@monthly", "UTC", "2025-01-06T15:00:00Z", "2025-02-01T00:00:00+00:00"},
        {"@yearly", "Europe/Madrid", "2025-01-06T15:00:00Z", "2025-12-31T23:00:00+00:00"},
        {"0 0 29 2 *", "UTC", "2025-01-01T00:00:00Z", "2028-02-29T00:00:00+00:00"},
        {"30 0 0 1 1 * 2030", "UTC", "2025-01-01T00:00:00Z", "2030-01-01T00:00:30+00:00"},
        // New York springs forward at 02:00 on 2025-03-09: 02:30 does not exist that day.
        {"30 2 * * *", "America/New_York", "2025-03-08T12:00:00Z", "2025-03-10T06:30:00+00:00"},
        {"0 3 * * *", "America/New_York", "2025-03-08T12:00:00Z", "2025-03-09T07:00:00+00:00"},
        // ... and falls back at 02:00 on 2025-11-02: 01:30 happens twice and fires at the later one.
        {"30 1 * * *", "America/New_York", "2025-11-01T12:00:00Z", "2025-11-02T06:30:00+00:00"},
        {"30 1 * * *", "America/New_York", "2025-11-02T06:30:00Z", "2025-11-03T06:30:00+00:00"},
        // Madrid (links and zones alike): Europe/Madrid's clocks go forward at 02:00 on 2025-03-30.
        {"0 2 * * *", "Europe/Madrid", "2025-03-29T12:00:00Z", "2025-03-31T00:00:00+00:00"},
        {"0 9 * * *", "US/Eastern", "2025-07-01T00:00:00Z", "2025-07-01T13:00:00+00:00"},
    };
    for (const auto& c : cases) {
        auto next = compute_next_run_at(c.expr, c.zone, at(c.now));
        // The assertion stops the test here on an error, because the next lines dereference the
        // result.
        ASSERT_TRUE(next) << c.expr << " in " << c.zone << ": " << next.error().message();
        EXPECT_EQ(*next, c.expected) << c.expr << " in " << c.zone << " at " << c.now;
        // The text has whole seconds and a numeric offset, 19 characters plus 6. With one width
        // and one offset, such values sort as text in time order.
        EXPECT_EQ(next->size(), 25u);
    }
}

// The message quotes the caller's text first, then the form that was parsed, with a caret under
// the offending part. For "0  61 * * *" the parsed form is "0 0 61 * * *", so the caret stands at
// column 4, under the 61.
TEST(ComputeNextRun, ErrorsQuoteTheExpressionAsWritten) {
    const auto now = at("2025-01-06T15:00:00Z");
    struct Case {
        const char* expr;
        const char* zone;
        NextRunError code;
        std::string message;
    };
    // The zone is checked before the expression, which is why "not cron" in "Nowhere" reports the
    // zone. 30 February and the year 2020 parse well but have no future date, so they give
    // NoUpcomingSchedule; 1969 lies below the allowed years and is an InvalidExpression.
    const Case cases[] = {
        {"0 9 * * 1", "america/mexico_city", NextRunError::InvalidTimezone, "Invalid timezone: america/mexico_city"},
        {"0 9 * * 1", "Mars/Olympus", NextRunError::InvalidTimezone, "Invalid timezone: Mars/Olympus"},
        {"not cron", "Nowhere", NextRunError::InvalidTimezone, "Invalid timezone: Nowhere"},
        {"0 0 30 2 *", "UTC", NextRunError::NoUpcomingSchedule, "No upcoming schedule for '0 0 30 2 *'"},
        {"0 0 0 1 1 * 2020", "UTC", NextRunError::NoUpcomingSchedule, "No upcoming schedule for '0 0 0 1 1 * 2020'"},
        {"0  61 * * *", "UTC", NextRunError::InvalidExpression,
         "Invalid cron expression '0  61 * * *': 0 0 61 * * *\n    ^\nHours must be less than 24. ('61' specified.)"},
        {"*/0 * * * *", "UTC", NextRunError::InvalidExpression,
         "Invalid cron expression '*/0 * * * *': 0 */0 * * * *\n    ^\nrange step cannot be zero"},
        {"0 abc * * * *", "UTC", NextRunError::InvalidExpression,
         "Invalid cron expression '0 abc * * * *': 0 abc * * * *\n  ^\n"
         "The 'Minutes' field does not support using names. 'abc' specified."},
        {"0 0 10-5 * * *", "UTC", NextRunError::InvalidExpression,
         "Invalid cron expression '0 0 10-5 * * *': 0 0 10-5 * * *\n    ^\nInvalid range for Hours: 10-5"},
        {"0 0 9 * * FRI-MON", "UTC", NextRunError::InvalidExpression,
         "Invalid cron expression '0 0 9 * * FRI-MON': 0 0 9 * * FRI-MON\n          ^\n"
         "Invalid named range for Days of Week: FRI-MON"},
        {"0 9 0 * *", "UTC", NextRunError::InvalidExpression,
         "Invalid cron expression '0 9 0 * *': 0 0 9 0 * *\n      ^\n"
         "Days of Month must be between 1 and 31. ('0' specified.)"},
        {"0 9 * Foo *", "UTC", NextRunError::InvalidExpression,
         "Invalid cron expression '0 9 * Foo *': 0 0 9 * Foo *\n        ^\n'foo' is not a valid month name."},
        {"0 0 0 1 1 * 1969", "UTC", NextRunError::InvalidExpression,
         "Invalid cron expression '0 0 0 1 1 * 1969': 0 0 0 1 1 * 1969\n            ^\n"
         "Years must be greater than or equal to 1970. ('1969' specified.)"},
        {"* * *", "UTC", NextRunError::InvalidExpression,
         "Invalid cron expression '* * *': * * *\n     ^\nexpected 6 or 7 fields"},
        {"@often", "UTC", NextRunError::InvalidExpression,
         "Invalid cron expression '@often': @often\n^\ninvalid shorthand"},
    };
    for (const auto& c : cases) {
        auto next = compute_next_run_at(c.expr, c.zone, now);
        ASSERT_FALSE(next) << c.expr;
        // The code is checked apart from the text, since callers can branch on it without reading
        // the message.
        EXPECT_TRUE(next.error().is(c.code)) << c.expr;
        EXPECT_EQ(next.error().message(), c.message);
    }
}

TEST(ComputeNextRun, ReadsTheInjectedClock) {
    // One second before Monday 09:00 in Mexico City, so the first call finds the run of the same
    // day.
    testing_support::FakeClock clock(at("2025-01-06T14:59:59Z"));
    EXPECT_EQ(compute_next_run("0 9 * * 1", "America/Mexico_City", clock), "2025-01-06T15:00:00+00:00");
    // The clock now stands exactly on the run time, which no longer counts as upcoming, so the
    // answer jumps a whole week.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(compute_next_run("0 9 * * 1", "America/Mexico_City", clock), "2025-01-13T15:00:00+00:00");
}

TEST(ScheduleZones, KnownNamesAndTheSystemZone) {
    EXPECT_TRUE(is_known_time_zone("America/Mexico_City"));
    EXPECT_TRUE(is_known_time_zone("UTC"));
    // Zone names are matched with their exact case, even where a file system might accept either.
    EXPECT_FALSE(is_known_time_zone("AMERICA/MEXICO_CITY"));
    EXPECT_FALSE(is_known_time_zone(""));
    // Names are looked up in the database's list, never opened as paths.
    EXPECT_FALSE(is_known_time_zone("../../../etc/passwd"));
    EXPECT_FALSE(is_known_time_zone("/usr/share/zoneinfo/UTC"));
    // The system zone depends on the machine, so the test asks only that its name is one the
    // scheduler accepts.
    EXPECT_TRUE(is_known_time_zone(system_schedule_zone()));
}

}  // namespace
