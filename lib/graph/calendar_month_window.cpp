#include "graph/calendar_month_window.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <cstdlib>

#include "graph/graph_error.h"

namespace lumora::graph {

namespace {

constexpr int first_year = 1;
constexpr int last_year = 9999;

const date::time_zone* find_zone(std::string_view name) {
    if (name.empty()) return nullptr;
    try {
        return date::locate_zone(name);
    } catch (...) {
        return nullptr;
    }
}

const date::time_zone* machine_zone() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {
        std::string_view name(tz);
        if (name.starts_with(':')) name.remove_prefix(1);
        if (const auto* zone = find_zone(name)) return zone;
    }
    try {
        if (const auto* zone = date::current_zone()) return zone;
    } catch (...) {
    }
    return find_zone("UTC");
}

std::string utc_text(date::sys_seconds instant) {
    const auto day = date::floor<date::days>(instant);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss<std::chrono::seconds> time(instant - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), time.hours().count(), time.minutes().count(), time.seconds().count());
}

// Local midnight of `day` as one instant, or nothing when the zone skips or repeats that time.
std::optional<date::sys_seconds> local_midnight(const date::time_zone& zone, date::year_month_day day) {
    const date::local_seconds local{date::local_days(day).time_since_epoch()};
    const date::local_info info = zone.get_info(local);
    if (info.result != date::local_info::unique) return std::nullopt;
    return date::sys_seconds{(local - info.first.offset).time_since_epoch()};
}

}  // namespace

core::Result<MonthWindow> month_window(int year, unsigned month, const std::optional<std::string>& zone_name) {
    auto invalid = [](std::string message) { return core::fail(make_error(GraphError::InvalidArgument, std::move(message))); };
    if (month < 1 || month > 12) return invalid(fmt::format("month must be 1-12, got {}", month));
    if (year < first_year || year > last_year) return invalid(fmt::format("invalid year/month: {}/{}", year, month));
    if (year == last_year && month == 12) return invalid("failed to compute next month boundary");

    const date::time_zone* zone = zone_name ? find_zone(*zone_name) : machine_zone();
    if (zone == nullptr) return invalid(fmt::format("unknown time zone: {}", zone_name.value_or("")));

    const date::year_month_day first{date::year(year), date::month(month), date::day(1)};
    const date::year_month_day next = month == 12 ? date::year_month_day{date::year(year + 1), date::January, date::day(1)}
                                                  : date::year_month_day{date::year(year), date::month(month + 1), date::day(1)};
    const auto start = local_midnight(*zone, first);
    if (!start) return invalid("ambiguous local start datetime");
    const auto end = local_midnight(*zone, next);
    if (!end) return invalid("ambiguous local end datetime");
    return MonthWindow{utc_text(*start), utc_text(*end)};
}

}  // namespace lumora::graph
