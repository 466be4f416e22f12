// TaskHandle<T>: the caller's side of a task started by a TaskGroup; `join` waits for the task's Result<T>.
//
// Joining a task that no thread has started yet runs it inline on the joining thread, so a full or busy pool can
// never leave a joiner waiting on work that nobody will pick up (the joiner's token then reaches the task, but the
// deadline cannot interrupt an inline run). When the joiner's token is cancelled or the deadline passes first, the
// task's own token is cancelled and the task is joined before `join` returns Cancelled or TimedOut: a task never
// outlives a join on it.
//
// Thread-safety: a handle is owned by one thread at a time (move-only); `join` consumes the result, a second call
// fails with AlreadyJoined.
#pragma once

#include <cassert>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/concurrency_error.h"
#include "core/concurrency/deadline.h"
#include "core/concurrency/wait_support.h"

namespace core {

namespace detail {

// The part of a task's shared state that does not depend on its result type.
class TaskCore {
public:
    TaskCore(CancellationToken token, bool on_blocking_pool)
        : token_(std::move(token)), on_blocking_pool_(on_blocking_pool) {}
    virtual ~TaskCore() = default;
    TaskCore(const TaskCore&) = delete;
    TaskCore& operator=(const TaskCore&) = delete;

    // Set once, before the task is handed to an executor; called on the thread that finishes the task.
    void set_on_finished(std::function<void()> on_finished) { on_finished_ = std::move(on_finished); }

    // Runs the task unless another thread already claimed it; true when this call ran it.
    bool run_if_pending();
    // Settles a task nobody has started as cancelled, without running it.
    void cancel_unstarted();
    WaitOutcome join(const CancellationToken& waiter, SteadyTime deadline);
    void wait_finished();
    bool is_finished() const;

    const CancellationToken& token() const { return token_; }
    bool on_blocking_pool() const { return on_blocking_pool_; }

protected:
    virtual void run_body() = 0;
    virtual void settle_cancelled() = 0;

private:
    enum class Phase { Pending, Running, Finished };
    bool claim();
    void finish();

    const CancellationToken token_;
    const bool on_blocking_pool_;
    std::function<void()> on_finished_;
    mutable std::mutex mutex_;
    std::condition_variable finished_cv_;
    Phase phase_ = Phase::Pending;
};

template <class T>
class TaskState final : public TaskCore {
public:
    using Body = std::move_only_function<Result<T>(const CancellationToken&)>;

    TaskState(Body body, CancellationToken token, bool on_blocking_pool)
        : TaskCore(std::move(token), on_blocking_pool), body_(std::move(body)) {}

    // Only after the task finished.
    Result<T> take_result() { return std::move(*result_); }

private:
    void run_body() override {
        try {
            result_.emplace(body_(token()));
        } catch (const std::exception& error) {
            result_.emplace(fail(make_error(ConcurrencyError::TaskFailed, error.what())));
        } catch (...) {
            result_.emplace(fail(make_error(ConcurrencyError::TaskFailed, "unknown exception")));
        }
        body_ = nullptr;  // release the captures on the task's own thread
    }

    void settle_cancelled() override {
        result_.emplace(fail(make_error(ConcurrencyError::Cancelled, "task cancelled before it started")));
        body_ = nullptr;
    }

    Body body_;
    std::optional<Result<T>> result_;
};

}  // namespace detail

template <class T>
class TaskHandle {
public:
    TaskHandle() = default;

    // The task's result; Cancelled / TimedOut when the wait ended first (the task is then cancelled and joined).
    // Must not be called from a BlockingPool job on a task of a BlockingPool.
    Result<T> join(const CancellationToken& token = CancellationToken::never(), SteadyTime deadline = no_deadline()) {
        if (!state_) return fail(make_error(ConcurrencyError::AlreadyJoined));
        assert(!(BlockingPool::on_blocking_thread() && state_->on_blocking_pool()) &&
               "a blocking-pool job must not wait on another blocking-pool job");
        auto state = std::move(state_);
        auto outcome = state->join(token, deadline);
        if (outcome != detail::WaitOutcome::Ready) return fail(detail::wait_error(outcome));
        return state->take_result();
    }

    // Asks the task to stop (cancels its token); it still has to be joined for its result.
    void cancel() const {
        if (state_) state_->token().cancel();
    }
    bool is_finished() const { return state_ && state_->is_finished(); }
    // False once joined (or for a default-constructed handle).
    bool valid() const { return state_ != nullptr; }

private:
    friend class TaskGroup;
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace core
