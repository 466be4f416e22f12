#include "watch/debounced_run.h"

#include <algorithm>

namespace lumora::watch {

RunSchedule::RunSchedule(std::chrono::milliseconds delay, std::chrono::milliseconds max_wait)
    : delay_(delay), max_wait_(std::max(max_wait, delay)) {}

void RunSchedule::changed(Time now) {
    if (!latest_ || now - *latest_ >= delay_) streaming_ = false;
    latest_ = now;
    if (!first_) first_ = now;
    // The first change after a quiet spell is not pushed back by those that follow it: a burst is stored while it
    // is being written.
    const auto longest = streaming_ ? max_wait_ : delay_;
    due_ = std::min(now + delay_, *first_ + longest);
}

void RunSchedule::started() {
    due_.reset();
    first_.reset();
    streaming_ = true;
}

DebouncedRun::DebouncedRun(std::chrono::milliseconds delay, std::function<void()> action,
                           std::chrono::milliseconds max_wait)
    : action_(std::move(action)), schedule_(delay, max_wait), thread_([this] { loop(); }) {}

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
        schedule_.changed(std::chrono::steady_clock::now());
    }
    wake_.notify_all();
}

void DebouncedRun::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto due = schedule_.due();
        if (!due) {
            wake_.wait(lock, [&] { return stopping_ || schedule_.due().has_value(); });
            continue;
        }
        // A later change moves the due time: wait again for the new one.
        if (wake_.wait_until(lock, *due, [&] { return stopping_ || schedule_.due() != due; })) continue;
        schedule_.started();
        lock.unlock();
        if (action_) action_();
        lock.lock();
    }
}

}  // namespace lumora::watch
