// An executor that keeps the jobs it is given until the test releases them, then starts them on another one: a
// background job's start held still by the test, on no timing.
#pragma once

#include <mutex>
#include <vector>

#include "core/concurrency/executor.h"

namespace test_support {

class HeldExecutor final : public core::Executor {
public:
    explicit HeldExecutor(core::Executor& runner) : runner_(runner) {}

    core::Result<void> spawn(core::Job job) override {
        std::lock_guard lock(mutex_);
        ++spawned_;
        if (released_) return runner_.spawn(std::move(job));
        held_.push_back(std::move(job));
        return {};
    }
    // Starts the jobs held so far, and every later one at once.
    void release() {
        std::vector<core::Job> jobs;
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            jobs.swap(held_);
        }
        for (auto& job : jobs) (void)runner_.spawn(std::move(job));
    }
    // The jobs given so far.
    int spawned() const {
        std::lock_guard lock(mutex_);
        return spawned_;
    }

private:
    core::Executor& runner_;
    mutable std::mutex mutex_;
    std::vector<core::Job> held_;
    bool released_ = false;
    int spawned_ = 0;
};

}  // namespace test_support
