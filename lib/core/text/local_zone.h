// LocalZone: keeps the C library's local time zone current without asking for it on every conversion.
//
// tzset() looks at the zone file (a stat of /etc/localtime when TZ is unset) each time it is called, and a log
// line or a prompt date calls it once each. Here it is called the first time, at once whenever the TZ
// environment variable reads differently from the last call, and otherwise at most once per recheck interval, so
// a zone changed by the system (a new /etc/localtime) counts within that interval.
//
// Thread-safety: `refresh` may be called from any thread; the C library guards its own zone state.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace core {

class LocalZone {
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    using Reload = std::function<void()>;

    static constexpr std::chrono::seconds RECHECK_INTERVAL{5};

    // `reload` is what reads the zone again (::tzset in the program).
    LocalZone(SteadyClock clock, Reload reload, std::chrono::steady_clock::duration recheck = RECHECK_INTERVAL);

    // Calls `reload` when it is due (see above); call it before converting to local time.
    void refresh();

private:
    SteadyClock clock_;
    Reload reload_;
    std::chrono::steady_clock::duration recheck_;
    std::mutex mutex_;
    bool loaded_ = false;                        // guarded by mutex_
    std::optional<std::string> tz_;              // guarded by mutex_: TZ at the last reload (empty: unset)
    std::chrono::steady_clock::time_point last_;  // guarded by mutex_
};

// Refreshes the program's local zone (one LocalZone on the steady clock and ::tzset).
void refresh_local_zone();

}  // namespace core
