// TaskPool: the shared pool that runs commands and background tasks. A task here may hold its thread for minutes
// (a chat run, an approval wait), so the pool grows a thread whenever no idle one is free, up to a cap. At the
// cap `spawn` fails with ConcurrencyError::PoolFull: work is never queued behind long waits. Threads idle for
// `idle_timeout` exit. When the number of busy tasks climbs to `near_cap_threshold`, `on_near_cap` is called
// (on the spawning thread) so the application can log it; it fires again only after the load has dropped well
// below the threshold.
//
// Thread-safety: `spawn` and the counters may be called from any thread, including from the pool's own tasks.
// The destructor refuses new work, lets accepted jobs finish and joins every thread: cancel long tasks first,
// and never destroy the pool from one of its own tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/concurrency/executor.h"

namespace core {

class TaskPool final : public Executor {
public:
    // Called with (busy tasks, max_threads).
    using NearCapHook = std::function<void(std::size_t busy, std::size_t max_threads)>;

    // `near_cap_threshold` 0 means nine tenths of `max_threads`.
    explicit TaskPool(std::size_t max_threads = 256, NearCapHook on_near_cap = {},
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(60),
                      std::size_t near_cap_threshold = 0);
    ~TaskPool() override;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    Result<void> spawn(Job job) override;

    // Jobs accepted and not yet finished.
    std::size_t busy_count() const;
    // Live threads, busy or idle.
    std::size_t thread_count() const;
    std::size_t max_threads() const { return max_threads_; }

private:
    void worker_loop(Job first);
    void finish_job(std::unique_lock<std::mutex>& lock);
    void join_finished(std::unique_lock<std::mutex>& lock);

    const std::size_t max_threads_;
    const std::size_t near_cap_threshold_;
    const std::size_t near_cap_rearm_;
    const std::chrono::milliseconds idle_timeout_;
    const NearCapHook on_near_cap_;

    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable all_exited_;
    std::deque<Job> queue_;  // only ever as long as the number of idle threads
    std::size_t idle_ = 0;
    std::size_t busy_ = 0;
    bool near_cap_reported_ = false;
    bool stopping_ = false;
    std::unordered_map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> finished_;  // exited threads not yet joined
};

}  // namespace core
