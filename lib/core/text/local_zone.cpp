/*
 * Decides under one mutex whether the zone has to be read again, and keeps the process-wide
 * instance behind refresh_local_zone.
 */
#include "core/text/local_zone.h"

#include <time.h>

#include <cstdlib>

namespace core {

LocalZone::LocalZone(SteadyClock clock, Reload reload, std::chrono::steady_clock::duration recheck)
    : clock_(std::move(clock)), reload_(std::move(reload)), recheck_(recheck) {}

void LocalZone::refresh() {
    // Read before locking, so a thread that waited may hold a time before last_; the negative
    // difference counts as recent.
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const char* tz = std::getenv("TZ");
    const bool tz_same = tz == nullptr ? !tz_.has_value() : tz_.has_value() && *tz_ == tz;
    if (loaded_ && tz_same && now - last_ < recheck_) return;
    reload_();
    loaded_ = true;
    if (tz == nullptr)
        tz_.reset();
    else
        tz_ = std::string(tz);
    last_ = now;
}

void refresh_local_zone() {
    static LocalZone zone([] { return std::chrono::steady_clock::now(); }, [] { ::tzset(); });
    zone.refresh();
}

}  // namespace core
