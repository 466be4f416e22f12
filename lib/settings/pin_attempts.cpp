#include "settings/pin_attempts.h"

#include <algorithm>

#include <fmt/format.h>

namespace lumora::settings {

std::optional<std::string> PinAttempts::refusal_locked() const {
    const auto now = clock_.steady_now();
    if (now >= allowed_from_) return std::nullopt;
    // Rounded up, so the user is never told to wait 0 seconds.
    const auto left = std::chrono::ceil<std::chrono::seconds>(allowed_from_ - now);
    return fmt::format("Demasiados intentos fallidos. Espera {} segundos antes de volver a intentarlo.", left.count());
}

std::optional<std::string> PinAttempts::start_attempt() {
    std::lock_guard lock(mutex_);
    if (auto refused = refusal_locked()) return refused;
    ++failures_;
    if (failures_ < free_failures) return std::nullopt;
    const int doublings = std::min(failures_ - free_failures, 10);
    const auto wait = std::min<std::chrono::seconds>(first_wait * (1 << doublings), longest_wait);
    allowed_from_ = clock_.steady_now() + wait;
    return std::nullopt;
}

void PinAttempts::finish_attempt(bool matched) {
    if (!matched) return;  // already counted when it started
    std::lock_guard lock(mutex_);
    failures_ = 0;
    allowed_from_ = {};
}

}  // namespace lumora::settings
