// Executor: somewhere a job can be started on another thread. TaskPool (commands and long waits) and BlockingPool
// (CPU-heavy work) are the two in the application; TaskGroup starts its tasks through one.
//
// Thread-safety: `spawn` may be called from any thread.
#pragma once

#include <functional>

#include "core/error.h"

namespace core {

using Job = std::move_only_function<void()>;

class Executor {
public:
    virtual ~Executor() = default;

    // Starts `job` on one of the executor's threads; fails (ConcurrencyError::PoolFull or Closed) without
    // running it when the job cannot be accepted. A job must not throw.
    virtual Result<void> spawn(Job job) = 0;

    // True for executors of CPU-bound work, whose jobs must never wait on one another.
    virtual bool is_blocking_pool() const { return false; }
};

}  // namespace core
