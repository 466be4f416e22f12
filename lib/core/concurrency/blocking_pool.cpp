/*
 * Runs queued jobs on threads started on demand and kept until destruction. spawn adds a job and,
 * if needed, a worker; worker_loop takes jobs from the front and runs them unlocked. One mutex
 * guards the queue, the idle count, the stop flag and the thread list.
 */
#include "core/concurrency/blocking_pool.h"

#include <algorithm>
#include <system_error>

#include "core/concurrency/concurrency_error.h"

namespace core {

namespace {
thread_local bool blocking_thread = false;
}

BlockingPool::BlockingPool(std::size_t max_threads)
    : max_threads_(max_threads != 0 ? max_threads : std::max(1u, std::thread::hardware_concurrency())) {}

BlockingPool::~BlockingPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        work_ready_.notify_all();
        // Joining happens after the lock is dropped, since workers need the mutex to drain the
        // queue and exit.
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

Result<void> BlockingPool::spawn(Job job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return fail(make_error(ConcurrencyError::Closed, "blocking pool is shutting down"));
    // Queued jobs already claim idle threads: with one idle and one queued, a further job needs a
    // new thread.
    if (idle_ <= queue_.size() && threads_.size() < max_threads_) {
        try {
            threads_.emplace_back([this] { worker_loop(); });
        } catch (const std::system_error&) {
            // The threads already running will take the job in turn.
            if (threads_.empty()) return fail(make_error(ConcurrencyError::PoolFull, "cannot start a thread"));
        }
    }
    queue_.push_back(std::move(job));
    work_ready_.notify_one();
    return {};
}

void BlockingPool::worker_loop() {
    blocking_thread = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        work_ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (queue_.empty()) return;  // stopping, and everything accepted has run
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        // Destroys the job's captures while unlocked, so a destructor among them may call back
        // into the pool without deadlocking.
        job = nullptr;
        lock.lock();
    }
}

std::size_t BlockingPool::queued_count() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool BlockingPool::on_blocking_thread() { return blocking_thread; }

}  // namespace core
