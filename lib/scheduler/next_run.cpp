/*
 * Finds the next due instant by walking the local calendar from year down to second and converting
 * the first match to UTC. compute_next_run_at works in a fixed order: resolve the zone, rewrite
 * and parse the expression, search, format. A stage that fails ends the call with its own error
 * kind, so a bad zone is reported before a bad expression. compute_next_run only supplies the
 * clock's time, and nothing is kept between calls.
 */
#include "scheduler/next_run.h"

#include <optional>

#include <date/tz.h>
#include <fmt/format.h>

#include "core/text/time_format.h"
#include "scheduler/cron_expression.h"

namespace lumora::scheduler {

namespace {

using std::chrono::seconds;

// Folds every lookup failure into null, so callers test a pointer and no exception of the lookup
// gets past them. The entry belongs to the library's database; callers must not delete it.
const date::time_zone* find_zone(std::string_view name) {
    if (name.empty()) return nullptr;
    try {
        // Exact, case-sensitive lookup among zone and link names; an unknown name throws.
        return date::locate_zone(name);
    } catch (...) {
        return nullptr;
    }
}

// The first allowed local wall-clock time at or after `start` that exists in `zone`, as a UTC instant.
std::optional<date::sys_seconds> search(const CronSchedule& schedule, const date::time_zone& zone,
                                        date::local_seconds start) {
    // The fields of the start are lower bounds only while all larger fields still equal the
    // start's; after that the smaller ones restart at their minimum. From 10:59:30, minute 10:59
    // is tried from second 30, but hour 11 from 11:00:00.
    const auto start_day = date::floor<date::days>(start);
    const date::year_month_day ymd(start_day);
    const date::hh_mm_ss<seconds> tod(start - start_day);
    const int start_year = int(ymd.year());
    const unsigned start_month = unsigned(ymd.month());
    const unsigned start_dom = unsigned(ymd.day());
    const int start_hour = int(tod.hours().count());
    const int start_minute = int(tod.minutes().count());
    const int start_second = int(tod.seconds().count());

    // The clamp keeps the bit index from going negative. A start before 1970 searches from 1
    // January 1970; one after 2100 skips the loop.
    for (int y = std::max(start_year, kFirstYear); y <= kLastYear; ++y) {
        if (!schedule.years.test(std::size_t(y - kFirstYear))) continue;
        const bool same_year = y == start_year;
        for (unsigned mo = same_year ? start_month : 1; mo <= 12; ++mo) {
            if (!schedule.months.test(mo)) continue;
            const bool same_month = same_year && mo == start_month;
            // The real month length keeps impossible dates from being built: day 31 passes over
            // April, and 29 February matches in leap years only.
            const unsigned last_day =
                unsigned(date::year_month_day_last(date::year(y), date::month_day_last(date::month(mo))).day());
            for (unsigned d = same_month ? start_dom : 1; d <= last_day; ++d) {
                if (!schedule.days_of_month.test(d)) continue;
                const date::year_month_day day{date::year{y}, date::month{mo}, date::day{d}};
                const date::local_days local_day(day);
                // c_encoding has Sunday as 0 while the schedule starts at bit 1: Wednesday, 3,
                // tests bit 4.
                if (!schedule.days_of_week.test(date::weekday(local_day).c_encoding() + 1)) continue;
                const bool same_day = same_month && d == start_dom;
                for (int h = same_day ? start_hour : 0; h < 24; ++h) {
                    if (!schedule.hours.test(std::size_t(h))) continue;
                    const bool same_hour = same_day && h == start_hour;
                    for (int mi = same_hour ? start_minute : 0; mi < 60; ++mi) {
                        if (!schedule.minutes.test(std::size_t(mi))) continue;
                        const bool same_minute = same_hour && mi == start_minute;
                        for (int s = same_minute ? start_second : 0; s < 60; ++s) {
                            if (!schedule.seconds.test(std::size_t(s))) continue;
                            const date::local_seconds candidate =
                                local_day + std::chrono::hours(h) + std::chrono::minutes(mi) + seconds(s);
                            const date::local_info info = zone.get_info(candidate);
                            // With 02:30 daily and a jump from 02:00 to 03:00, that day yields
                            // nothing and the search goes on to the next day.
                            if (info.result == date::local_info::nonexistent) continue;
                            // `second` holds the offset after the change. For 01:30 with offsets
                            // -5 h then -6 h, subtracting -6 h gives 07:30 UTC, not 06:30.
                            const auto offset =
                                info.result == date::local_info::ambiguous ? info.second.offset : info.first.offset;
                            return date::sys_seconds(candidate.time_since_epoch() - offset);
                        }
                    }
                }
            }
        }
    }
    // Reached when no allowed combination is left, as for 30 February.
    return std::nullopt;
}

}  // namespace

core::Result<std::string> compute_next_run(std::string_view schedule_expr, std::string_view schedule_tz,
                                           const core::Clock& clock) {
    return compute_next_run_at(schedule_expr, schedule_tz, clock.system_now());
}

core::Result<std::string> compute_next_run_at(std::string_view schedule_expr, std::string_view schedule_tz,
                                              std::chrono::system_clock::time_point now) {
    const date::time_zone* zone = find_zone(schedule_tz);
    if (zone == nullptr) {
        return core::fail(NextRunError::InvalidTimezone, fmt::format("Invalid timezone: {}", schedule_tz));
    }
    const std::string evaluated = rewrite_five_field(schedule_expr);
    auto schedule = parse_cron(evaluated);
    if (!schedule) {
        // Quotes the expression as the caller wrote it; the diagnostic after it shows the text
        // that was parsed, which for five fields is the rewritten one.
        return core::fail(NextRunError::InvalidExpression,
                          fmt::format("Invalid cron expression '{}': {}", schedule_expr, schedule.error().message()));
    }
    // Flooring and then adding a second makes the result strictly later than the current second:
    // at 12:00:00.7 the search starts at 12:00:01, so a run due at 12:00:00 is not returned again.
    const auto now_seconds = date::floor<seconds>(now);
    const date::local_seconds start = zone->to_local(now_seconds) + seconds(1);
    auto next = search(*schedule, *zone, start);
    if (!next) {
        return core::fail(NextRunError::NoUpcomingSchedule,
                          fmt::format("No upcoming schedule for '{}'", schedule_expr));
    }
    return core::format_rfc3339(std::chrono::system_clock::time_point(*next), core::SecondsDigits::Secs, false);
}

bool is_known_time_zone(std::string_view name) { return find_zone(name) != nullptr; }

std::string system_schedule_zone() {
    try {
        const date::time_zone* zone = date::current_zone();
        if (zone != nullptr && is_known_time_zone(zone->name())) return std::string(zone->name());
    } catch (...) {
    }
    return std::string(kDefaultScheduleZone);
}

}  // namespace lumora::scheduler
