/*
 * Turns clock times into text and back. The pattern formatters split a time into whole seconds and
 * nanoseconds, let the C library break the seconds down into calendar fields, then expand the
 * pattern piece by piece: literals are copied, fractions are written here and other conversions go
 * to strftime. The RFC 3339 writer and parser work with chrono calendar arithmetic instead, so
 * neither locale nor time zone affects them. The parser settles the shape of the text first and
 * checks the date and time ranges afterwards.
 */
#include "core/text/time_format.h"

#include <time.h>

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/text/local_zone.h"
#include "core/text/text_error.h"

namespace core {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct SplitTime {
    std::int64_t secs;   // whole seconds since the epoch, floored
    std::uint32_t nanos;  // 0..999'999'999
};

SplitTime split(Clock::time_point t) {
    auto ns = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch());
    // Floored rather than truncated, so that a time before 1970 keeps a fraction that fits the
    // unsigned field: half a second before the epoch becomes secs -1 and nanos 500'000'000.
    auto secs = std::chrono::floor<seconds>(ns);
    return {secs.count(), static_cast<std::uint32_t>((ns - secs).count())};
}

// Drops the low digits by division, which truncates, and then pads with zeros on the left:
// 5'000'000 ns at 3 digits is divided six times to 5 and written as ".005". `digits` is expected
// to be 1 to 9.
void append_fraction(std::string& out, std::uint32_t nanos, int digits) {
    std::uint32_t value = nanos;
    for (int i = digits; i < 9; ++i) value /= 10;
    fmt::format_to(std::back_inserter(out), ".{:0{}}", value, digits);
}

// Length of the strftime conversion starting at pattern[pos] == '%': glibc flags and width, the E/O modifiers,
// then the conversion character. Zero when the pattern ends before a conversion character.
std::size_t conversion_length(std::string_view pattern, std::size_t pos) {
    // For "%-d" the flag is skipped and the length is 3; for "%Ey" the modifier is skipped, also
    // giving 3. The conversion character itself is not checked here.
    std::size_t i = pos + 1;
    while (i < pattern.size() && (pattern[i] == '_' || pattern[i] == '-' || pattern[i] == '0' || pattern[i] == '^' ||
                                  pattern[i] == '#'))
        ++i;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i;
    if (i < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'O')) ++i;
    if (i >= pattern.size()) return 0;
    return i + 1 - pos;
}

// Takes a single conversion at a time, so the buffer limit applies to one field and not to the
// whole pattern. A field that does not fit also returns 0 and adds nothing.
void append_strftime(std::string& out, const std::string& spec, const std::tm& tm) {
    char buffer[256];
    std::size_t n = std::strftime(buffer, sizeof buffer, spec.c_str(), &tm);
    out.append(buffer, n);  // 0 is also a legitimately empty conversion (%p in some locales)
}

// Days since 1970-01-01, negative before it: 1970-01-02 gives 1. The date must have passed ok()
// first, because a day past the end of its month would roll over into the next one.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    auto ymd = std::chrono::year_month_day{std::chrono::year{static_cast<int>(y)}, std::chrono::month{m},
                                           std::chrono::day{d}};
    return std::chrono::sys_days{ymd}.time_since_epoch().count();
}

}  // namespace

namespace {

// Declared ahead of its definition because both public pattern formatters below call it.
std::string format_broken_down(const std::tm& tm, std::int64_t nanos, std::string_view pattern);

}  // namespace

std::string format_local(Clock::time_point t, std::string_view pattern) {
    SplitTime parts = split(t);
    time_t secs = static_cast<time_t>(parts.secs);
    std::tm tm{};
    refresh_local_zone();  // localtime_r is not required to notice a zone change after the first conversion
    // Null means the year does not fit the tm field; the caller then gets an empty string rather
    // than an error.
    if (::localtime_r(&secs, &tm) == nullptr) return {};
    return format_broken_down(tm, parts.nanos, pattern);
}

std::string format_utc(Clock::time_point t, std::string_view pattern) {
    SplitTime parts = split(t);
    time_t secs = static_cast<time_t>(parts.secs);
    std::tm tm{};
    if (::gmtime_r(&secs, &tm) == nullptr) return {};
    return format_broken_down(tm, parts.nanos, pattern);
}

namespace {

std::string format_broken_down(const std::tm& tm, std::int64_t nanos, std::string_view pattern) {
    std::string out;
    std::size_t literal_start = 0;
    std::size_t i = 0;
    // Copies the plain text between the last conversion and `end`. literal_start has to move past
    // each conversion, or its characters would also appear in the output as written.
    auto flush_literal = [&](std::size_t end) { out.append(pattern.substr(literal_start, end - literal_start)); };
    while (i < pattern.size()) {
        if (pattern[i] != '%') {
            ++i;
            continue;
        }
        flush_literal(i);
        // Tested before conversion_length, which would take "%." as a complete two-character
        // conversion and leave "3f" behind as literal text.
        if (i + 3 < pattern.size() && pattern[i + 1] == '.' && pattern[i + 3] == 'f' &&
            (pattern[i + 2] == '3' || pattern[i + 2] == '6' || pattern[i + 2] == '9')) {
            append_fraction(out, nanos, pattern[i + 2] - '0');
            i += 4;
        } else if (std::size_t len = conversion_length(pattern, i); len > 0) {
            append_strftime(out, std::string(pattern.substr(i, len)), tm);
            i += len;
        } else {
            out.append(pattern.substr(i));  // a lone trailing '%' stays as written
            // Moving to the end also leaves the final flush with nothing to add, so the tail is
            // not written twice.
            i = pattern.size();
        }
        literal_start = i;
    }
    flush_literal(pattern.size());
    return out;
}

}  // namespace

std::string format_local_timestamp(Clock::time_point t) { return format_local(t, "%Y-%m-%d %H:%M:%S%.3f"); }

std::string format_rfc3339(Clock::time_point t, SecondsDigits digits, bool use_z) {
    SplitTime parts = split(t);
    // Floored to the day so that in_day stays within 0 to 86399 before 1970 too: second -1 falls
    // on day -1 with in_day 86399, which is 1969-12-31 at 23:59:59.
    auto days = std::chrono::floor<std::chrono::days>(seconds{parts.secs});
    std::int64_t in_day = parts.secs - std::chrono::duration_cast<seconds>(days).count();
    std::chrono::year_month_day ymd{std::chrono::sys_days{days}};

    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  in_day / 3600, in_day / 60 % 60, in_day % 60);
    int fraction_digits = 0;
    // Tries the coarser units first: 120'000'000 ns gives ".120", 5'000 ns gives ".000005" and
    // 1'500 ns needs nine digits, ".000001500".
    if (digits == SecondsDigits::Auto) {
        if (parts.nanos == 0)
            fraction_digits = 0;
        else if (parts.nanos % 1'000'000 == 0)
            fraction_digits = 3;
        else if (parts.nanos % 1'000 == 0)
            fraction_digits = 6;
        else
            fraction_digits = 9;
    } else {
        // The remaining enumerators have their digit count as their value. Auto does not, which is
        // why it is resolved above.
        fraction_digits = static_cast<int>(digits);
    }
    if (fraction_digits > 0) append_fraction(out, parts.nanos, fraction_digits);
    out += use_z ? "Z" : "+00:00";
    return out;
}

// Shape faults are reported before date and time ranges: a text with month 13 that stops after the
// date fails with "premature end of input", not "input is out of range".
Result<Clock::time_point> parse_rfc3339(std::string_view text) {
    // The texts name the fault the way the common date parsers do, so a caller can show "invalid x: {}".
    auto fault = [](const char* description) { return fail(TextError::InvalidTimestamp, description); };
    auto too_short = [&] { return fault("premature end of input"); };
    auto bad_char = [&] { return fault("input contains invalid characters"); };
    auto out_of_range = [&] { return fault("input is out of range"); };

    std::size_t pos = 0;
    enum class Scan { Ok, End, Bad };
    // Exactly `width` ASCII digits at the cursor.
    auto number = [&](std::size_t width, unsigned& value) {
        value = 0;
        for (std::size_t k = 0; k < width; ++k, ++pos) {
            if (pos >= text.size()) return Scan::End;
            char c = text[pos];
            if (c < '0' || c > '9') return Scan::Bad;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return Scan::Ok;
    };
    auto expect = [&](std::string_view accepted) {
        if (pos >= text.size()) return Scan::End;
        if (accepted.find(text[pos]) == std::string_view::npos) return Scan::Bad;
        ++pos;
        return Scan::Ok;
    };

    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    struct Step {
        std::size_t width;  // digits to read, or 0 for a separator
        unsigned* value;
        std::string_view separators;
    };
    // The fixed part, "2024-03-05T14:07:09", as alternating numbers and separators. A step with
    // width 0 accepts one character out of its separators.
    const Step steps[] = {{4, &year, {}},   {0, nullptr, "-"}, {2, &month, {}},  {0, nullptr, "-"},
                          {2, &day, {}},    {0, nullptr, "Tt "}, {2, &hour, {}}, {0, nullptr, ":"},
                          {2, &minute, {}}, {0, nullptr, ":"}, {2, &second, {}}};
    for (const Step& step : steps) {
        Scan scan = step.width > 0 ? number(step.width, *step.value) : expect(step.separators);
        if (scan == Scan::End) return too_short();
        if (scan == Scan::Bad) return bad_char();
    }

    std::uint32_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t first_digit = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits beyond the ninth are below a nanosecond: read and dropped.
            if (pos - first_digit < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++pos;
        }
        std::size_t count = pos - first_digit;
        // A point needs at least one digit: "09." ends too early, while "09.Z" has an invalid
        // character.
        if (count == 0) return pos >= text.size() ? too_short() : bad_char();
        // Scales a short fraction up to nanoseconds: ".25" reads as 25 and is multiplied by ten
        // seven times, giving 250'000'000.
        for (std::size_t k = count; k < 9; ++k) nanos *= 10;
    }

    std::int64_t offset_secs = 0;
    // The offset is required; a date-time without one is not taken as local or UTC.
    if (pos >= text.size()) return too_short();
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        unsigned off_h = 0, off_m = 0;
        Scan scan = number(2, off_h);
        // The colon is optional, so "+0530" reads the same as "+05:30".
        if (scan == Scan::Ok && pos < text.size() && text[pos] == ':') ++pos;
        if (scan == Scan::Ok) scan = number(2, off_m);
        if (scan == Scan::End) return too_short();
        if (scan == Scan::Bad) return bad_char();
        if (off_h > 23 || off_m > 59) return out_of_range();
        offset_secs = sign * static_cast<std::int64_t>(off_h * 3600 + off_m * 60);
    } else {
        return bad_char();
    }
    if (pos != text.size()) return fault("trailing input");

    std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                                    std::chrono::day{day}};
    // A leap second (:60) is accepted and counted as the first second of the next minute.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return out_of_range();

    // The offset says how far the written time is ahead of UTC, so it is subtracted:
    // 14:07:09+01:00 becomes 13:07:09 UTC.
    std::int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_secs;
    // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
    constexpr std::int64_t max_secs = std::numeric_limits<Clock::duration::rep>::max() /
                                      std::chrono::duration_cast<Clock::duration>(seconds{1}).count();
    // Both ends are excluded so that adding the fraction, which is less than a second, cannot
    // overflow the clock's count.
    if (secs >= max_secs || secs <= -max_secs) return out_of_range();
    return Clock::time_point{std::chrono::duration_cast<Clock::duration>(seconds{secs} + nanoseconds{nanos})};
}

}  // namespace core
