#include "watch/debounced_run.h"

#include <algorithm>

namespace lumora::watch {

DebouncedRun::DebouncedRun(std::chrono::milliseconds delay, std::function<void()> action,
                           std::chrono::milliseconds max_wait)
    : delay_(delay), max_wait_(std::max(max_wait, delay)), action_(std::move(action)), thread_([this] { loop(); }) {}

DebouncedRun::~DebouncedRun() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DebouncedRun::notify() {
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (!first_) first_ = now;
        due_ = std::min(now + delay_, *first_ + max_wait_);
    }
    wake_.notify_all();
}

void DebouncedRun::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!due_) {
            wake_.wait(lock, [&] { return stopping_ || due_.has_value(); });
            continue;
        }
        // A later change moves `due_`: wait again for the new time.
        const auto due = *due_;
        if (wake_.wait_until(lock, due, [&] { return stopping_ || due_ != due; })) continue;
        due_.reset();
        first_.reset();
        lock.unlock();
        if (action_) action_();
        lock.lock();
    }
}

}  // namespace lumora::watch
