#include "core/text/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/text/text_error.h"

namespace {

using Clock = std::chrono::system_clock;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2025-03-04T10:15:30Z
constexpr std::int64_t march_4_2025 = 1741083330;

Clock::time_point at(std::int64_t secs, std::int64_t nanos = 0) {
    return Clock::time_point{std::chrono::duration_cast<Clock::duration>(seconds{secs} + nanoseconds{nanos})};
}

struct FormatCase {
    std::int64_t secs;
    std::int64_t nanos;
    core::SecondsDigits digits;
    bool use_z;
    std::string expected;
};

TEST(Rfc3339, FormatsEachDigitCountInUtc) {
    using D = core::SecondsDigits;
    const FormatCase cases[] = {
        {0, 0, D::Secs, false, "1970-01-01T00:00:00+00:00"},
        {0, 0, D::Secs, true, "1970-01-01T00:00:00Z"},
        {march_4_2025, 250'000'000, D::Secs, false, "2025-03-04T10:15:30+00:00"},
        {march_4_2025, 250'000'000, D::Millis, false, "2025-03-04T10:15:30.250+00:00"},
        {march_4_2025, 250'000'000, D::Micros, true, "2025-03-04T10:15:30.250000Z"},
        {march_4_2025, 250'000'000, D::Nanos, false, "2025-03-04T10:15:30.250000000+00:00"},
        // Fractions are cut, never rounded into the next second.
        {march_4_2025, 999'999'999, D::Millis, false, "2025-03-04T10:15:30.999+00:00"},
        {march_4_2025, 0, D::Auto, false, "2025-03-04T10:15:30+00:00"},
        {march_4_2025, 250'000'000, D::Auto, false, "2025-03-04T10:15:30.250+00:00"},
        {march_4_2025, 250'100'000, D::Auto, true, "2025-03-04T10:15:30.250100Z"},
        {march_4_2025, 1'000, D::Auto, false, "2025-03-04T10:15:30.000001+00:00"},
        {march_4_2025, 1, D::Auto, false, "2025-03-04T10:15:30.000000001+00:00"},
        {1709164800, 0, D::Auto, false, "2024-02-29T00:00:00+00:00"},
        // Before the epoch the second is floored and the fraction counts forward from it.
        {-1, 999'999'999, D::Auto, false, "1969-12-31T23:59:59.999999999+00:00"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(core::format_rfc3339(at(c.secs, c.nanos), c.digits, c.use_z), c.expected);
    }
}

TEST(Rfc3339, ParsesAnyOffsetAndFractionLength) {
    struct Case {
        std::string text;
        std::int64_t secs;
        std::int64_t nanos;
    };
    const Case cases[] = {
        {"2025-03-04T10:15:30+00:00", march_4_2025, 0},
        {"2025-03-04T10:15:30Z", march_4_2025, 0},
        {"2025-03-04t10:15:30z", march_4_2025, 0},
        {"2025-03-04 10:15:30Z", march_4_2025, 0},
        {"2025-03-04T10:15:30.2Z", march_4_2025, 200'000'000},
        {"2025-03-04T10:15:30.250+00:00", march_4_2025, 250'000'000},
        {"2025-03-04T10:15:30.123456Z", march_4_2025, 123'456'000},
        {"2025-03-04T10:15:30.123456789Z", march_4_2025, 123'456'789},
        {"2025-03-04T10:15:30.1234567891Z", march_4_2025, 123'456'789},
        {"2025-03-04T11:15:30+01:00", march_4_2025, 0},
        {"2025-03-04T04:45:30-05:30", march_4_2025, 0},
        {"2025-03-04T10:15:30-00:00", march_4_2025, 0},
        {"2025-03-04T11:15:30+0100", march_4_2025, 0},
        {"2025-03-05T00:15:30+14:00", march_4_2025, 0},
        {"2025-03-04T10:15:29.5-00:00", march_4_2025 - 1, 500'000'000},
        {"2016-12-31T23:59:60Z", 1483228800, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = core::parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        EXPECT_EQ(*parsed, at(c.secs, c.nanos));
    }
}

TEST(Rfc3339, RejectsMalformedTextNamingTheFault) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "premature end of input"},
        {"2025-03-04", "premature end of input"},
        {"2025-03-04T10:15:30", "premature end of input"},
        {"2025-03-04T10:15:30.", "premature end of input"},
        {"2025-03-04T10:15:30+01", "premature end of input"},
        {"2025/03/04T10:15:30Z", "input contains invalid characters"},
        {"2025-03-04X10:15:30Z", "input contains invalid characters"},
        {"2025-03-04T10:15:30.Z", "input contains invalid characters"},
        {"25-03-04T10:15:30Z", "input contains invalid characters"},
        {"2025-03-04T10:15:30 UTC", "input contains invalid characters"},
        {"2025-13-04T10:15:30Z", "input is out of range"},
        {"2025-02-29T10:15:30Z", "input is out of range"},
        {"2025-03-04T24:00:00Z", "input is out of range"},
        {"2025-03-04T10:60:00Z", "input is out of range"},
        {"2025-03-04T10:15:30+01:60", "input is out of range"},
        {"9999-12-31T23:59:59Z", "input is out of range"},
        {"2025-03-04T10:15:30Zjunk", "trailing input"},
        {"2025-03-04T10:15:30+00:00 ", "trailing input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = core::parse_rfc3339(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_TRUE(parsed.error().is(core::TextError::InvalidTimestamp));
        EXPECT_EQ(parsed.error().message(), c.message);
    }
}

TEST(Rfc3339, AutoFormatReadsBackToTheSameInstant) {
    const Clock::time_point points[] = {at(0), at(march_4_2025, 1), at(march_4_2025, 120'000),
                                        at(-86'400 * 365, 7), at(4'102'444'799, 999'999'999)};
    for (auto t : points) {
        std::string text = core::format_rfc3339(t, core::SecondsDigits::Auto, false);
        SCOPED_TRACE(text);
        auto parsed = core::parse_rfc3339(text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, t);
    }
}

TEST(FormatLocal, PatternsInUtc) {
    struct Case {
        std::string pattern;
        std::string expected;
    };
    const Case cases[] = {
        {"%Y-%m-%d %H:%M:%S%.3f", "2025-03-04 10:15:30.012"},
        {"%Y%m%d_%H%M%S", "20250304_101530"},
        {"%Y%m%d_%H%M%S%.3f", "20250304_101530.012"},
        {"%H:%M:%S%.6f", "10:15:30.012345"},
        {"%S%.9f", "30.012345678"},
        {"%Y-%m-%dT%H:%M:%S%z", "2025-03-04T10:15:30+0000"},
        {"100%% at %H h, day %j", "100% at 10 h, day 063"},
        {"%.3", "%.3"},
        {"trailing %", "trailing %"},
        {"", ""},
    };
    const auto t = at(march_4_2025, 12'345'678);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(core::format_local(t, c.pattern), c.expected);
    }
    EXPECT_EQ(core::format_local_timestamp(at(march_4_2025, 7'000'000)), "2025-03-04 10:15:30.007");
}

// Restores the test process's TZ even when an assertion fails.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        ::setenv("TZ", previous_.c_str(), 1);
        ::tzset();
    }

private:
    std::string previous_ = "UTC";
};

TEST(FormatLocal, FollowsTheTimeZoneIncludingSummerTime) {
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Madrid")) GTEST_SKIP() << "no time zone database";
    ScopedTimeZone madrid("Europe/Madrid");
    struct Case {
        std::int64_t secs;
        std::string expected;
    };
    const Case cases[] = {
        {march_4_2025, "2025-03-04 11:15:30.000 +0100 CET"},
        {1752580800, "2025-07-15 14:00:00.000 +0200 CEST"},       // 2025-07-15T12:00:00Z
        {1743296399, "2025-03-30 01:59:59.000 +0100 CET"},        // one second before the change
        {1743296400, "2025-03-30 03:00:00.000 +0200 CEST"},       // 2025-03-30T01:00:00Z
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(core::format_local(at(c.secs), "%Y-%m-%d %H:%M:%S%.3f %z %Z"), c.expected);
    }
    // UTC formatting ignores the local zone.
    EXPECT_EQ(core::format_rfc3339(at(march_4_2025), core::SecondsDigits::Secs, false), "2025-03-04T10:15:30+00:00");
}

}  // namespace
