// RunningWork: the background jobs the program's end must wait for, by name. A tracked job counts as running from
// `track` until it returns, so the shutdown can wait, within a bound, for each to end before the process goes, and
// log by name the ones that did not.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/concurrency/executor.h"

namespace lumora::app {

class RunningWork {
public:
    // `job`, counted as running until it returns (or is dropped unrun).
    core::Job track(std::string name, core::Job job);
    // Waits until no tracked job runs, or until `deadline`; true when none does.
    bool wait_idle(std::chrono::steady_clock::time_point deadline) const;
    // The names of the jobs still running.
    std::vector<std::string> running() const;

private:
    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable ended;
        std::multimap<std::string, int> jobs;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace lumora::app
