// The local month window written in UTC: zones on both sides of UTC, months that contain a clock change, the
// year's end, the limits of the accepted years, and first-of-month midnights that a clock change skips.
#include <gtest/gtest.h>

#include "graph/calendar_month_window.h"

namespace {

using lumora::graph::month_window;

TEST(CalendarMonthWindowTest, LocalMidnightsAreWrittenInUtc) {
    struct Case {
        const char* zone;
        int year;
        unsigned month;
        const char* start;
        const char* end;
    };
    const Case cases[] = {
        {"UTC", 2025, 3, "2025-03-01T00:00:00", "2025-04-01T00:00:00"},
        // Winter time at the start, summer time at the end (the change on 30 March).
        {"Europe/Madrid", 2025, 3, "2025-02-28T23:00:00", "2025-03-31T22:00:00"},
        // And back on 26 October.
        {"Europe/Madrid", 2025, 10, "2025-09-30T22:00:00", "2025-10-31T23:00:00"},
        {"Europe/Madrid", 2025, 12, "2025-11-30T23:00:00", "2025-12-31T23:00:00"},
        // West of UTC the window starts on the first day itself, later in the day.
        {"America/New_York", 2025, 3, "2025-03-01T05:00:00", "2025-04-01T04:00:00"},
        {"UTC", 2025, 12, "2025-12-01T00:00:00", "2026-01-01T00:00:00"},
        {"UTC", 1, 1, "0001-01-01T00:00:00", "0001-02-01T00:00:00"},
        {"UTC", 9999, 11, "9999-11-01T00:00:00", "9999-12-01T00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.year << "-" << c.month);
        auto window = month_window(c.year, c.month, std::string(c.zone));
        ASSERT_TRUE(window) << window.error().message();
        EXPECT_EQ(window->start, c.start);
        EXPECT_EQ(window->end, c.end);
    }
}

TEST(CalendarMonthWindowTest, MonthsWithoutASingleWindowAreRefused) {
    struct Case {
        const char* zone;
        int year;
        unsigned month;
        const char* error;
    };
    const Case cases[] = {
        {"UTC", 2025, 0, "month must be 1-12, got 0"},
        {"UTC", 2025, 13, "month must be 1-12, got 13"},
        {"UTC", 0, 5, "invalid year/month: 0/5"},
        {"UTC", 10000, 1, "invalid year/month: 10000/1"},
        {"UTC", -3, 1, "invalid year/month: -3/1"},
        {"UTC", 9999, 12, "failed to compute next month boundary"},
        // Paraguay moved its clocks from 00:00 to 01:00 on Sunday 1 October 2017: that midnight never happened.
        {"America/Asuncion", 2017, 10, "ambiguous local start datetime"},
        {"America/Asuncion", 2017, 9, "ambiguous local end datetime"},
        {"Nowhere/Atlantis", 2025, 1, "unknown time zone: Nowhere/Atlantis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.year << "-" << c.month);
        auto window = month_window(c.year, c.month, std::string(c.zone));
        ASSERT_FALSE(window);
        EXPECT_EQ(window.error().message(), c.error);
    }
}

}  // namespace
