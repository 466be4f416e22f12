// Deadlines for blocking calls: points on the steady clock, with `no_deadline()` for "wait as long as it takes".
// Blocking calls in this module take a token and a deadline; the token is the usual way to stop a wait, the
// deadline bounds it.
#pragma once

#include <chrono>

namespace core {

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;

constexpr SteadyTime no_deadline() { return SteadyTime::max(); }

// now + `duration` on the real steady clock, saturating instead of overflowing.
template <class Rep, class Period>
SteadyTime deadline_in(std::chrono::duration<Rep, Period> duration) {
    auto now = std::chrono::steady_clock::now();
    auto remaining = SteadyTime::max() - now;
    // Compared in floating point so a huge duration in coarse units cannot overflow on conversion.
    if (std::chrono::duration<double>(duration) >= std::chrono::duration<double>(remaining)) return SteadyTime::max();
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
}

}  // namespace core
