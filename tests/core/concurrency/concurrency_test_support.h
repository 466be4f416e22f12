// Helpers shared by the concurrency tests: polling with a hang guard, and an executor the test drives by hand.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "core/concurrency/executor.h"

namespace concurrency_test {

using namespace std::chrono_literals;

// Polls `condition` until it holds; false only if it still does not after `guard` (a hang guard, not a timing
// expectation).
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    auto give_up = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Accepts jobs and runs them only when told to, so a test controls whether a task has started.
class ManualExecutor final : public core::Executor {
public:
    explicit ManualExecutor(bool blocking = false) : blocking_(blocking) {}

    core::Result<void> spawn(core::Job job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        return {};
    }
    bool is_blocking_pool() const override { return blocking_; }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

    void run_all() {
        for (;;) {
            core::Job job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

private:
    const bool blocking_;
    mutable std::mutex mutex_;
    std::deque<core::Job> jobs_;
};

}  // namespace concurrency_test
