// Cron expressions of scheduled prompts. The evaluated dialect has six fields with a leading seconds field and an
// optional seventh year field: second, minute, hour, day of month, month (1–12 or names), day of week (1–7 with
// Sunday = 1, or names), [year 1970–2100]; or one of "@yearly", "@monthly", "@weekly", "@daily", "@hourly". A day
// must match both the day-of-month and the day-of-week field.
//
// Users and the model write the five-field Unix form (minute first, Sunday = 0 or 7); `rewrite_five_field` turns
// it into the evaluated dialect and leaves every other shape alone.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <bitset>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora::scheduler {

// The values each field allows; bit i of a field is value i (days, months and weekdays from bit 1, years from
// bit 0 = 1970).
struct CronSchedule {
    std::bitset<60> seconds;
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> days_of_month;
    std::bitset<13> months;
    std::bitset<8> days_of_week;  // 1 = Sunday … 7 = Saturday
    std::bitset<131> years;       // 1970 + i
};

inline constexpr int kFirstYear = 1970;
inline constexpr int kLastYear = 2100;

// The expression to evaluate: a five-field expression becomes "0 m h dom mon dow" with the day-of-week values
// moved to Sunday = 1 (0 and 7 both Sunday); any other number of fields is returned unchanged.
std::string rewrite_five_field(std::string_view expr);

// Parses the evaluated dialect. The error's message is the diagnostic: the text, a caret under the point where
// parsing stopped, and the reason.
core::Result<CronSchedule> parse_cron(std::string_view text);

}  // namespace lumora::scheduler
