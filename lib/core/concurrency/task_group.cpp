/*
 * Runs tasks on an executor and ties their lifetime to a group. A task moves from Pending to
 * Running to Finished, and whoever claims it first, be it a pool thread, a joiner or a canceller,
 * is the one that settles it. The group keeps each launched task registered until it finishes. Its
 * destructor refuses new tasks, cancels the token and waits for the rest.
 */
#include "core/concurrency/task_group.h"

#include <unordered_map>
#include <vector>

namespace core {

namespace detail {

// The single gate out of Pending: of several threads racing here one gets true, so the body runs
// at most once.
bool TaskCore::claim() {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Pending) return false;
    phase_ = Phase::Running;
    return true;
}

void TaskCore::finish() {
    {
        std::lock_guard lock(mutex_);
        phase_ = Phase::Finished;
        finished_cv_.notify_all();
    }
    // Called without mutex_ held. For a launched task this unregisters it from the group, so a
    // waiter may see Finished slightly before active_count drops.
    if (on_finished_) on_finished_();
}

bool TaskCore::run_if_pending() {
    if (!claim()) return false;
    run_body();
    finish();
    return true;
}

// Claiming the task makes the executor's later run_if_pending return false, so the body never
// runs. A task already started is left alone.
void TaskCore::cancel_unstarted() {
    if (!claim()) return;
    settle_cancelled();
    finish();
}

void TaskCore::wait_finished() {
    std::unique_lock lock(mutex_);
    finished_cv_.wait(lock, [&] { return phase_ == Phase::Finished; });
}

bool TaskCore::is_finished() const {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Finished;
}

WaitOutcome TaskCore::join(const CancellationToken& waiter, SteadyTime deadline) {
    WaitOutcome outcome;
    // Checked first, so a finished task is reported as Ready even when the waiter is cancelled or
    // the deadline has passed.
    if (is_finished()) {
        return WaitOutcome::Ready;
    } else if (waiter.is_cancelled()) {
        outcome = WaitOutcome::Cancelled;
    } else if (deadline != no_deadline() && std::chrono::steady_clock::now() >= deadline) {
        outcome = WaitOutcome::TimedOut;
    } else if (claim()) {
        // Nobody started it: run it here rather than wait for a thread that may never come.
        auto forward_cancel = waiter.on_cancel([task_token = token_] { task_token.cancel(); });
        run_body();
        finish();
        return WaitOutcome::Ready;
    } else {
        auto wake = wake_on_cancel(waiter, mutex_, finished_cv_);
        std::unique_lock lock(mutex_);
        outcome = wait_with(lock, finished_cv_, waiter, deadline, [&] { return phase_ == Phase::Finished; });
        if (outcome == WaitOutcome::Ready) return outcome;
    }
    // The joiner gave up, so the task is cancelled and then waited for: it is no longer running
    // when join returns. That can be later than the deadline, and the outcome stays Cancelled or
    // TimedOut even if the task completes meanwhile.
    token_.cancel();
    cancel_unstarted();
    wait_finished();
    return outcome;
}

class GroupCore {
public:
    // False when the group is closing.
    bool add(const std::shared_ptr<TaskCore>& task) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        tasks_.emplace(task.get(), task);
        return true;
    }

    void remove(TaskCore* task) {
        // Declared before the lock, so it is destroyed after it; if this was the last reference,
        // the task's destructor runs outside mutex_.
        std::shared_ptr<TaskCore> removed;  // released after the lock
        std::lock_guard lock(mutex_);
        if (auto found = tasks_.find(task); found != tasks_.end()) {
            removed = std::move(found->second);
            tasks_.erase(found);
        }
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    // Shared copies let the caller wait on tasks without holding mutex_, which finishing tasks
    // need in order to remove themselves.
    std::vector<std::shared_ptr<TaskCore>> snapshot() const {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<TaskCore>> tasks;
        tasks.reserve(tasks_.size());
        for (const auto& [key, task] : tasks_) tasks.push_back(task);
        return tasks;
    }

private:
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::unordered_map<TaskCore*, std::shared_ptr<TaskCore>> tasks_;
};

}  // namespace detail

TaskGroup::TaskGroup(Executor& executor, const CancellationToken& parent)
    : executor_(&executor), token_(parent.child()), core_(std::make_shared<detail::GroupCore>()) {}

TaskGroup::~TaskGroup() {
    // Closing comes first so that no task can join the group behind the loop, which repeats until
    // the group is empty.
    core_->close();
    token_.cancel();
    for (auto tasks = core_->snapshot(); !tasks.empty(); tasks = core_->snapshot()) {
        for (auto& task : tasks) {
            task->cancel_unstarted();
            task->wait_finished();
            core_->remove(task.get());
        }
    }
}

Result<void> TaskGroup::launch(Executor& executor, std::shared_ptr<detail::TaskCore> task) {
    // Weak, because the group owns the task and the task owns this callback; a strong pointer
    // would form a cycle.
    std::weak_ptr<detail::GroupCore> group = core_;
    task->set_on_finished([group, raw = task.get()] {
        if (auto core = group.lock()) core->remove(raw);
    });
    // Registered before spawning: a quick task could otherwise finish and remove itself before
    // being added, leaving a stale entry.
    if (!core_->add(task)) return fail(make_error(ConcurrencyError::Closed, "task group is shutting down"));
    auto spawned = executor.spawn([task] { task->run_if_pending(); });
    if (!spawned) {
        core_->remove(task.get());
        return spawned;
    }
    return {};
}

std::size_t TaskGroup::active_count() const { return core_->size(); }

}  // namespace core
