// The bulk removals the user asks for (a source switched off, the files index cleared, every embedding dropped,
// another account's data set aside), answered once their fence is in: the caller's thread records the fence (the
// window then shows the state asked for) and the rows go batch by batch on the program's background executor
// (store/bulk_removal.h).
//
// A failure of the background part is logged and the removal stays recorded, so the next start finishes it. The
// program's end cancels `stop`: a removal under way stops after its current batch, its record kept likewise. A
// request for a removal that is still running fences again (the bounds of now) and that run takes the new bounds
// too before it ends; no second run of the same removal starts beside it.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/executor.h"
#include "core/error.h"
#include "store/bulk_removal.h"
#include "store/db_pool.h"

namespace lumora::store {

class BackgroundRemovals {
public:
    // Wraps a job (named for the log) so that the program's end waits for it; absent: the job as it is.
    using Track = std::function<core::Job(std::string name, core::Job job)>;

    // `executor` must outlive every job it was given; `pacing.stop` is replaced by `stop`, and `pacing.after_batch`
    // is called after each batch of the background part (not after the fence, which commits on the caller's thread).
    BackgroundRemovals(std::shared_ptr<DbPool> pool, core::Executor& executor, core::CancellationToken stop,
                       Track track = {}, BatchPacing pacing = {});

    // Fences `name` in a transaction of its own and starts its removal in the background (or leaves it to the one
    // running). Errors: an unknown name, the fence's (nothing is then recorded nor started). A removal the executor
    // does not take stays recorded for the next start (logged); the call still succeeds, the fence being in.
    core::Result<void> start(std::string_view name);

    // The rest of a removal the caller fenced in a transaction of its own (with what else that change wrote):
    // `work` removes it in the batches `pacing` says, run as `start`'s part in the background, under `name` (one
    // run of a name at a time: a call while it runs leaves the new fence to that run, which calls `work` again
    // before it ends). `work` gets this object's pool. A failure or a stop leaves the fence for the next start.
    using Work = std::function<core::Result<void>(DbPool& pool, const BatchPacing& pacing)>;
    void carry_on(std::string_view name, Work work);

    // Waits until no removal runs, or until `deadline`; true when none does.
    bool wait_idle(std::chrono::steady_clock::time_point deadline) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Fences `name` and removes what it covers: on `background` when given (returning once the fence is in), otherwise
// here, in `pacing`'s batches (returning when the rows are gone).
core::Result<void> start_bulk_removal(DbPool& pool, BackgroundRemovals* background, std::string_view name,
                                      const BatchPacing& pacing = {});

}  // namespace lumora::store
