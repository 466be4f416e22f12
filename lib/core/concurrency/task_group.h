// TaskGroup: every task belongs to one. A group starts tasks on an executor (the task pool by default, or any
// other such as the blocking pool with `spawn_on`), hands each a token that is a child of the group's token, and
// when destroyed cancels the tasks still running and waits for them: no task outlives its group.
//
// A task is a callable `Result<T>(const CancellationToken&)`. It runs on another thread, possibly after the
// spawning function returned, so it must capture by value or by shared_ptr, never references to the spawner's
// stack. It should check its token at each wait; an exception escaping it becomes ConcurrencyError::TaskFailed.
//
// Thread-safety: `spawn`, `spawn_on`, `cancel` and `active_count` may be called from any thread, including from
// the group's own tasks. Never destroy a group from one of its own tasks (the destructor waits for them).
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/executor.h"
#include "core/concurrency/task_handle.h"

namespace core {

namespace detail {
class GroupCore;

template <class R>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};
}  // namespace detail

class TaskGroup {
public:
    // The group's token is a child of `parent`: cancelling the parent cancels every task of the group.
    explicit TaskGroup(Executor& executor, const CancellationToken& parent = CancellationToken::never());
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `body` on the group's executor. Fails (PoolFull, Closed) without running it when the executor
    // refuses the job or the group is being destroyed.
    template <class F>
        requires std::invocable<std::decay_t<F>&, const CancellationToken&>
    auto spawn(F&& body) {
        return spawn_on(*executor_, std::forward<F>(body));
    }

    template <class F>
        requires std::invocable<std::decay_t<F>&, const CancellationToken&>
    auto spawn_on(Executor& executor, F&& body)
        -> Result<TaskHandle<typename std::invoke_result_t<std::decay_t<F>&, const CancellationToken&>::value_type>> {
        using R = std::invoke_result_t<std::decay_t<F>&, const CancellationToken&>;
        static_assert(detail::is_result<R>::value, "a task returns core::Result<T>");
        using T = typename R::value_type;
        auto state = std::make_shared<detail::TaskState<T>>(typename detail::TaskState<T>::Body(std::forward<F>(body)),
                                                            token_.child(), executor.is_blocking_pool());
        TRY(launch(executor, state));
        return TaskHandle<T>(std::move(state));
    }

    // Cancels every task of the group (and any spawned later).
    void cancel() const { token_.cancel(); }
    const CancellationToken& token() const { return token_; }
    // Tasks spawned and not yet finished.
    std::size_t active_count() const;

private:
    Result<void> launch(Executor& executor, std::shared_ptr<detail::TaskCore> task);

    Executor* executor_;
    CancellationToken token_;
    std::shared_ptr<detail::GroupCore> core_;
};

}  // namespace core
