// PinAttempts: slows down guessing of the advanced-settings PIN. The first few wrong PINs in a row cost nothing;
// after that each further attempt must wait, the wait doubling with every wrong PIN up to a cap. A right PIN
// clears the count. While a wait runs no PIN is compared at all.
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

    // The Spanish refusal when an attempt must still wait ("Demasiados intentos fallidos. …"), else nullopt.
    std::optional<std::string> refusal() const;
    // Records the outcome of a comparison.
    void record(bool matched);

private:
    const core::Clock& clock_;
    mutable std::mutex mutex_;
    int failures_ = 0;               // guarded by `mutex_`
    core::SteadyTime allowed_from_{};  // guarded by `mutex_`
};

}  // namespace lumora::settings
