// BlockingPool: runs CPU-heavy work (parsing, inference) on at most one thread per core, first come first served,
// so it can never starve the task pool that handles commands. Jobs queue without limit.
//
// Rule: a job on this pool never waits on another job of this pool (that is how a bounded pool deadlocks).
// Split such work so the waiting happens on the task pool; TaskHandle::join asserts this in debug builds.
//
// Thread-safety: `spawn` may be called from any thread. The destructor refuses new work, runs what is queued and
// joins its threads; never destroy the pool from one of its own jobs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/concurrency/executor.h"

namespace core {

class BlockingPool final : public Executor {
public:
    // Threads start on demand, up to `max_threads` (0 means one per core).
    explicit BlockingPool(std::size_t max_threads = 0);
    ~BlockingPool() override;
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    Result<void> spawn(Job job) override;
    bool is_blocking_pool() const override { return true; }

    std::size_t max_threads() const { return max_threads_; }
    // Jobs waiting for a thread.
    std::size_t queued_count() const;

    // True on a thread of any BlockingPool.
    static bool on_blocking_thread();

private:
    void worker_loop();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<Job> queue_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace core
