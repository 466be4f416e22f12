// The window of one civil month in a time zone: local midnight of its first day up to (not including) local
// midnight of the next month's first day, both written as UTC texts "YYYY-MM-DDTHH:MM:SS" for the calendar view.
// Years 1 to 9999 are accepted. A first-of-month midnight that a clock change skips or repeats has no single
// instant and is refused rather than guessed.
//
// Thread-safety: reentrant (the zone database is loaded once, under its own lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora::graph {

struct MonthWindow {
    std::string start;  // inclusive
    std::string end;    // exclusive
};

// `zone`: an IANA zone name; nullopt means the machine's zone (the TZ variable when it names a known zone, else
// the system setting, else UTC). Errors: "month must be 1-12, got {}", "invalid year/month: {}/{}", "failed to
// compute next month boundary", "ambiguous local start datetime", "ambiguous local end datetime", and
// "unknown time zone: {}" for a zone name the database does not know.
core::Result<MonthWindow> month_window(int year, unsigned month, const std::optional<std::string>& zone = {});

}  // namespace lumora::graph
