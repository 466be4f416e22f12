// DebouncedRun: starts an action for the changes the folder watchers record. A change in a folder that was quiet
// starts it `delay` after that change, so a burst of files has its run going (the files that are there walked and
// stored, the rest stored beside it as they arrive) a few seconds in, not once it is over. While changes keep
// arriving after that start, each `notify` pushes the next start back to `delay` after it, but never past
// `max_wait` after the first change not yet served: a folder that changes all the time (a log being written) gets
// a run every `max_wait` at most, not one run per change. The action runs on the trigger's own thread, so the
// indexing of a watched folder begins whether or not the window is shown. Changes that arrive while the action
// runs arm it again.
//
// Thread-safety: `notify` may be called from any thread; the destructor stops the thread (an action already
// running is waited for). A RunSchedule belongs to one thread (DebouncedRun guards its own).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace lumora::watch {

// When the next run is due, given the instants of the changes and of the runs' starts.
class RunSchedule {
public:
    using Time = std::chrono::steady_clock::time_point;

    RunSchedule(std::chrono::milliseconds delay, std::chrono::milliseconds max_wait);

    void changed(Time now);
    // The run began: the changes recorded so far are its.
    void started();
    // nullopt: no change waits for a run.
    std::optional<Time> due() const { return due_; }

private:
    const std::chrono::milliseconds delay_;
    const std::chrono::milliseconds max_wait_;
    std::optional<Time> due_;
    std::optional<Time> first_;   // the first change not yet served
    std::optional<Time> latest_;  // the latest change, served or not
    // A run was started for changes that have not stopped arriving since (no quiet of `delay` between them).
    bool streaming_ = false;
};

class DebouncedRun {
public:
    // The program's longest wait of a change for its run while changes keep arriving after a run was started.
    static constexpr std::chrono::milliseconds default_max_wait{std::chrono::seconds(20)};

    DebouncedRun(std::chrono::milliseconds delay, std::function<void()> action,
                 std::chrono::milliseconds max_wait = default_max_wait);
    ~DebouncedRun();
    DebouncedRun(const DebouncedRun&) = delete;
    DebouncedRun& operator=(const DebouncedRun&) = delete;

    void notify();

private:
    void loop();

    const std::function<void()> action_;
    std::mutex mutex_;
    std::condition_variable wake_;
    RunSchedule schedule_;  // guarded by `mutex_`
    bool stopping_ = false;  // guarded by `mutex_`
    std::thread thread_;
};

}  // namespace lumora::watch
