// SpeedTracker: the average transfer rate of one download attempt since its first chunk. The first sample is the
// reference point, so the bytes of the first chunk do not count toward the speed.
//
// Thread-safety: one tracker per attempt, used by one thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace lumora::downloads {

class SpeedTracker {
public:
    using Clock = std::chrono::steady_clock;

    SpeedTracker() : start_(Clock::now()) {}

    void add_sample(std::uint64_t downloaded) { add_sample_at(downloaded, Clock::now()); }
    void add_sample_at(std::uint64_t downloaded, Clock::time_point now) {
        if (!latest_) {
            start_ = now;
            start_bytes_ = downloaded;
        }
        latest_ = std::make_pair(downloaded, now);
    }

    // Bytes per second between the first and the latest sample; 0 without samples or under a millisecond.
    double speed() const {
        if (!latest_) return 0;
        const double seconds = std::max(0.0, std::chrono::duration<double>(latest_->second - start_).count());
        if (seconds < 0.001) return 0;
        const std::uint64_t bytes = latest_->first > start_bytes_ ? latest_->first - start_bytes_ : 0;
        return static_cast<double>(bytes) / seconds;
    }

    double elapsed_secs() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    Clock::time_point start_;
    std::uint64_t start_bytes_ = 0;
    std::optional<std::pair<std::uint64_t, Clock::time_point>> latest_;
};

}  // namespace lumora::downloads
