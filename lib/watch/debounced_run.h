// DebouncedRun: starts an action once changes have stopped arriving for a while. Each `notify` (a change the
// folder watchers recorded) pushes the start back to `delay` after it, but never past `max_wait` after the first
// change not yet served, so a folder that keeps changing is still indexed at a bounded interval. The action runs on
// the trigger's own thread, so the indexing of a watched folder begins whether or not the window is shown. Changes
// that arrive while the action runs arm it again.
//
// Thread-safety: `notify` may be called from any thread; the destructor stops the thread (an action already
// running is waited for).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace lumora::watch {

class DebouncedRun {
public:
    // The program's longest wait of a change for its run while further changes keep arriving.
    static constexpr std::chrono::milliseconds default_max_wait{std::chrono::seconds(30)};

    DebouncedRun(std::chrono::milliseconds delay, std::function<void()> action,
                 std::chrono::milliseconds max_wait = default_max_wait);
    ~DebouncedRun();
    DebouncedRun(const DebouncedRun&) = delete;
    DebouncedRun& operator=(const DebouncedRun&) = delete;

    void notify();

private:
    void loop();

    const std::chrono::milliseconds delay_;
    const std::chrono::milliseconds max_wait_;
    const std::function<void()> action_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::chrono::steady_clock::time_point> due_;    // guarded by `mutex_`
    std::optional<std::chrono::steady_clock::time_point> first_;  // the first change not yet served; by `mutex_`
    bool stopping_ = false;                                        // guarded by `mutex_`
    std::thread thread_;
};

}  // namespace lumora::watch
