// ConnectionThreads: a server's HTTP connections each get a thread of their own, started when no idle one is
// free, up to a cap. A fixed pool is held by whatever connections it serves: eight clients that open a
// connection and then send nothing, or trickle their headers, would stall every call behind them.
//
// Thread-safety: `enqueue` from the server's accept thread; `shutdown` once, from the thread that stops it.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace core::http {

class ConnectionThreads final : public httplib::TaskQueue {
public:
    // Beyond `max_threads` connections wait for a thread to come free.
    explicit ConnectionThreads(std::size_t max_threads) : max_threads_(max_threads) {}
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> fn) override;
    // Serves what is queued, then joins every thread.
    void shutdown() override;

private:
    void work();

    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace core::http
