#include "core/concurrency/task_pool.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/concurrency/concurrency_error.h"

namespace core {

TaskPool::TaskPool(std::size_t max_threads, NearCapHook on_near_cap, std::chrono::milliseconds idle_timeout,
                   std::size_t near_cap_threshold)
    : max_threads_(std::max<std::size_t>(1, max_threads)),
      near_cap_threshold_(near_cap_threshold != 0 ? std::min(near_cap_threshold, max_threads_)
                                                  : std::max<std::size_t>(1, max_threads_ * 9 / 10)),
      near_cap_rearm_(near_cap_threshold_ * 3 / 4),
      idle_timeout_(idle_timeout),
      on_near_cap_(std::move(on_near_cap)) {}

TaskPool::~TaskPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    all_exited_.wait(lock, [&] { return threads_.empty(); });
    join_finished(lock);
}

Result<void> TaskPool::spawn(Job job) {
    std::size_t busy_now = 0;
    bool report = false;
    {
        std::unique_lock lock(mutex_);
        join_finished(lock);
        if (stopping_) return fail(make_error(ConcurrencyError::Closed, "task pool is shutting down"));
        if (idle_ > queue_.size()) {
            queue_.push_back(std::move(job));
            work_ready_.notify_one();
        } else if (threads_.size() < max_threads_) {
            try {
                std::thread thread([this, first = std::move(job)]() mutable { worker_loop(std::move(first)); });
                auto id = thread.get_id();
                threads_.emplace(id, std::move(thread));
            } catch (const std::system_error& error) {
                return fail(make_error(ConcurrencyError::PoolFull, error.what()));
            }
        } else {
            return fail(make_error(ConcurrencyError::PoolFull, fmt::format("{} tasks busy", busy_)));
        }
        ++busy_;
        if (busy_ >= near_cap_threshold_ && !near_cap_reported_) {
            near_cap_reported_ = true;
            report = true;
            busy_now = busy_;
        }
    }
    if (report && on_near_cap_) on_near_cap_(busy_now, max_threads_);
    return {};
}

void TaskPool::worker_loop(Job first) {
    first();
    first = nullptr;
    std::unique_lock lock(mutex_);
    finish_job(lock);
    for (;;) {
        ++idle_;
        work_ready_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (queue_.empty()) break;  // idle too long, or stopping with nothing left to run
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        finish_job(lock);
    }
    // A thread cannot join itself: hand the handle to whoever next holds the lock.
    auto self = threads_.find(std::this_thread::get_id());
    finished_.push_back(std::move(self->second));
    threads_.erase(self);
    if (threads_.empty()) all_exited_.notify_all();
}

void TaskPool::finish_job(std::unique_lock<std::mutex>&) {
    --busy_;
    if (busy_ <= near_cap_rearm_) near_cap_reported_ = false;
}

void TaskPool::join_finished(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) return;
    std::vector<std::thread> exited;
    exited.swap(finished_);
    lock.unlock();
    for (auto& thread : exited) thread.join();
    lock.lock();
}

std::size_t TaskPool::busy_count() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

std::size_t TaskPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace core
