// PinAttempts: slows down guessing of the advanced-settings PIN. The first few wrong PINs in a row cost nothing;
// after that each further attempt must wait, the wait doubling with every wrong PIN up to a cap. A right PIN
// clears the count. While a wait runs no PIN is compared at all.
//
// An attempt counts as wrong from the moment it starts until it is found right: the check, the count and the
// start are one step, so attempts made at the same time cannot all pass a check that none of them has counted in
// yet.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "core/concurrency/clock.h"

namespace lumora::settings {

class PinAttempts {
public:
    static constexpr int free_failures = 5;
    static constexpr std::chrono::seconds first_wait{30};
    static constexpr std::chrono::seconds longest_wait{std::chrono::minutes(15)};

    explicit PinAttempts(const core::Clock& clock = core::system_clock()) : clock_(clock) {}

    // Starts an attempt: the Spanish refusal when attempts must still wait ("Demasiados intentos fallidos. …"),
    // else nullopt, the attempt counted as a wrong PIN.
    std::optional<std::string> start_attempt();
    // Ends a started attempt with the outcome of its comparison; a match clears the count.
    void finish_attempt(bool matched);

private:
    std::optional<std::string> refusal_locked() const;

    const core::Clock& clock_;
    mutable std::mutex mutex_;
    int failures_ = 0;               // guarded by `mutex_`
    core::SteadyTime allowed_from_{};  // guarded by `mutex_`
};

}  // namespace lumora::settings
