#include "core/text/local_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/text/time_format.h"

namespace {

using namespace std::chrono_literals;

// Sets TZ for one test and puts the previous value (or its absence) back.
class ScopedTz {
public:
    explicit ScopedTz(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        set(zone);
    }
    ~ScopedTz() { set(previous_ ? previous_->c_str() : nullptr); }
    static void set(const char* zone) {
        if (zone == nullptr)
            ::unsetenv("TZ");
        else
            ::setenv("TZ", zone, 1);
    }

private:
    std::optional<std::string> previous_;
};

// The zone is read the first time, again at once when TZ changes (set, changed, unset), and otherwise only once
// the recheck interval has passed since the last read.
TEST(LocalZone, ReloadsOnFirstUseOnTzChangeAndOncePerInterval) {
    ScopedTz tz(nullptr);
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    int reloads = 0;
    core::LocalZone zone([&now] { return now; }, [&reloads] { ++reloads; }, 5s);

    struct Step {
        std::chrono::milliseconds advance;
        std::optional<const char*> tz;  // set before the step; nullptr unsets
        int reloads_after;
    };
    const Step steps[] = {
        {0ms, std::nullopt, 1},     // first use
        {0ms, std::nullopt, 1},     //
        {4999ms, std::nullopt, 1},  // within the interval
        {1ms, std::nullopt, 2},     // interval passed
        {1000ms, "Europe/Madrid", 3},
        {0ms, "Europe/Madrid", 3},
        {0ms, "America/Bogota", 4},
        {0ms, nullptr, 5},
        {4999ms, nullptr, 5},
        {1ms, nullptr, 6},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        now += steps[i].advance;
        if (steps[i].tz) ScopedTz::set(*steps[i].tz);
        zone.refresh();
        EXPECT_EQ(reloads, steps[i].reloads_after);
    }
}

// Local time follows a TZ change at once, without the caller asking the C library to reload the zone.
TEST(LocalZone, FormatLocalFollowsATzChange) {
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Madrid")) GTEST_SKIP() << "no time zone database";
    ScopedTz tz("UTC");
    const auto t = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'741'083'330);  // 2025-03-04
    EXPECT_EQ(core::format_local(t, "%H:%M"), "10:15");
    ScopedTz::set("Europe/Madrid");
    EXPECT_EQ(core::format_local(t, "%H:%M"), "11:15");
    ScopedTz::set("UTC");
    EXPECT_EQ(core::format_local(t, "%H:%M"), "10:15");
}

}  // namespace
