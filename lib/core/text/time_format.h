// Formatting and parsing of points in time: local time with strftime-style patterns (for log lines and file
// names) and RFC 3339 in UTC (for stored and exchanged time stamps).
//
// Thread-safety: every function is safe to call from any thread. Local time follows the TZ environment variable,
// which is read at start-up and must not be changed once threads run.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// Fraction digits written after the seconds of an RFC 3339 time stamp.
enum class SecondsDigits {
    Secs = 0,
    Millis = 3,
    Micros = 6,
    Nanos = 9,
    Auto,  // the shortest of 0, 3, 6 or 9 digits that shows the value exactly
};

// Local time formatted with `pattern`: every strftime conversion, plus `%.3f`, `%.6f` and `%.9f` for a point
// followed by that many digits of the second's fraction (truncated, never rounded up into the next second).
std::string format_local(std::chrono::system_clock::time_point t, std::string_view pattern);

// The same patterns in UTC.
std::string format_utc(std::chrono::system_clock::time_point t, std::string_view pattern);

// "2024-03-05 14:07:09.123" in local time.
std::string format_local_timestamp(std::chrono::system_clock::time_point t);

// "2024-03-05T13:07:09.123+00:00" (or "...Z" when `use_z`), always in UTC.
std::string format_rfc3339(std::chrono::system_clock::time_point t, SecondsDigits digits, bool use_z);

// Reads an RFC 3339 date-time with any offset ("Z", "z", "+hh:mm", "-hh:mm") and an optional fraction of the
// second (digits past the ninth are dropped); the date and time may be separated by "T", "t" or a space. On
// failure the error (TextError::InvalidTimestamp) names the fault: "premature end of input", "input contains
// invalid characters", "input is out of range" or "trailing input".
Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace core
