// Deadlines for blocking calls: points on the steady clock, with `no_deadline()` for "wait as long as it takes".
// Blocking calls in this module take a token and a deadline; the token is the usual way to stop a wait, the
// deadline bounds it. A time point plus a duration always goes through `saturating_add`, so a huge interval (a
// setting of "forever", `hours::max()`) means "no deadline" instead of wrapping into the past.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <ratio>
#include <type_traits>

namespace core {

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;

constexpr SteadyTime no_deadline() { return SteadyTime::max(); }

namespace detail {

// `d` counted in `To`'s units, in a type wide enough that nothing overflows: long double for floating-point
// counts (it holds every 64-bit integer exactly), a 128-bit integer otherwise.
template <class To, class Rep, class Period>
constexpr auto wide_count(std::chrono::duration<Rep, Period> d) {
    static_assert(std::is_integral_v<typename To::rep> && sizeof(typename To::rep) <= sizeof(std::int64_t));
    using ratio = std::ratio_divide<Period, typename To::period>;
    if constexpr (std::is_floating_point_v<Rep>) {
        return static_cast<long double>(d.count()) * ratio::num / ratio::den;
    } else {
        static_assert(sizeof(Rep) <= sizeof(std::int64_t));
        return static_cast<__int128>(d.count()) * ratio::num / ratio::den;
    }
}

// `value` clamped to the range of `Rep` (a NaN counts as the largest).
template <class Rep, class Wide>
constexpr Rep clamp_count(Wide value) {
    constexpr Rep top = std::numeric_limits<Rep>::max();
    constexpr Rep bottom = std::numeric_limits<Rep>::min();
    if (!(value < static_cast<Wide>(top))) return value < 0 ? bottom : top;
    if (value <= static_cast<Wide>(bottom)) return bottom;
    return static_cast<Rep>(value);
}

}  // namespace detail

// `d` in the units of `To`, clamped to the range of `To` instead of overflowing.
template <class To, class Rep, class Period>
constexpr To saturating_duration_cast(std::chrono::duration<Rep, Period> d) {
    return To(detail::clamp_count<typename To::rep>(detail::wide_count<To>(d)));
}

// `from` + `duration`, clamped to the time point's range instead of overflowing.
template <class Clock, class Duration, class Rep, class Period>
constexpr std::chrono::time_point<Clock, Duration> saturating_add(std::chrono::time_point<Clock, Duration> from,
                                                                  std::chrono::duration<Rep, Period> duration) {
    const auto sum = detail::wide_count<Duration>(duration) + from.time_since_epoch().count();
    return std::chrono::time_point<Clock, Duration>(Duration(detail::clamp_count<typename Duration::rep>(sum)));
}

// now + `duration` on the real steady clock, saturating instead of overflowing.
template <class Rep, class Period>
SteadyTime deadline_in(std::chrono::duration<Rep, Period> duration) {
    return saturating_add(std::chrono::steady_clock::now(), duration);
}

}  // namespace core
