// SyncProgress: what a provider reports while it works on a run: a current-item text, and the total, processed
// and failed counts. The pipeline's run tracker shows it to the front end.
//
// Thread-safety: every operation may be called from any thread; the counters are atomics, the text is guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace lumora::sync {

class SyncProgress {
public:
    virtual ~SyncProgress() = default;

    void set_message(std::string message) {
        std::lock_guard lock(mutex_);
        message_ = std::move(message);
    }
    std::string message() const {
        std::lock_guard lock(mutex_);
        return message_;
    }

    void set_total(std::uint64_t total) { total_.store(total); }
    std::uint64_t total() const { return total_.load(); }
    void set_processed(std::uint64_t processed) { processed_.store(processed); }
    std::uint64_t processed() const { return processed_.load(); }
    void advance() { processed_.fetch_add(1); }
    void add_failed(std::uint64_t count = 1) { failed_.fetch_add(count); }
    std::uint64_t failed() const { return failed_.load(); }
    void reset_counters() {
        processed_.store(0);
        total_.store(0);
        failed_.store(0);
    }

private:
    mutable std::mutex mutex_;
    std::string message_;
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> processed_{0};
    std::atomic<std::uint64_t> failed_{0};
};

// Replaces the current-item text, as every provider does while it works.
inline void sync_progress_update(SyncProgress& progress, std::string message) {
    progress.set_message(std::move(message));
}

}  // namespace lumora::sync
