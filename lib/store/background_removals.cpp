/*
 * Records a removal on the caller's thread and deletes its rows in an executor job, one run per
 * name at a time. `start` commits the fence and hands the rest to `carry_on`, which marks a name
 * already running or spawns `run_removal` for it. Jobs share ownership of the `State`, so it
 * outlives the object while a job needs it. A name is in `again` only while it is in `running`,
 * and leaving `running` wakes `wait_idle`.
 */
#include "store/background_removals.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/concurrency/concurrency_error.h"
#include "log/logger.h"

namespace lumora::store {

namespace {

constexpr std::string_view kBackgroundRemovalLog = "database";

}  // namespace

struct BackgroundRemovals::State {
    // The fields down to `pacing` are set in the constructor and only read afterwards, which is
    // why jobs use them without the mutex.
    std::shared_ptr<DbPool> pool;
    core::Executor* executor = nullptr;
    Track track;
    BatchPacing pacing;
    std::mutex mutex;
    std::condition_variable ended;
    std::set<std::string, std::less<>> running;  // guarded by `mutex`
    std::set<std::string, std::less<>> again;    // fenced again while running; guarded by `mutex`
};

namespace {

using State = BackgroundRemovals::State;

void run_removal(const std::shared_ptr<State>& state, const std::string& name, const BackgroundRemovals::Work& work) {
    for (;;) {
        // Runs without the mutex, so `carry_on` can mark the name meanwhile. Three requests during
        // one pass leave a single mark, and one further pass covers them all.
        auto done = work(*state->pool, state->pacing);
        if (!done) {
            log::warn(kBackgroundRemovalLog,
                      done.error().is(core::ConcurrencyError::Cancelled)
                          ? fmt::format("The removal of '{}' stops with the program (finished at the next start)", name)
                          : fmt::format("The removal of '{}' is not finished (finished at the next start): {}", name,
                                        done.error().chain()));
        }
        std::lock_guard lock(state->mutex);
        // A fence committed while this pass ran is either covered by it (its record's bounds checked before the
        // record goes) or marked here, under the same lock the request takes after its fence.
        if (done && state->again.erase(name) > 0) continue;
        if (done) log::info(kBackgroundRemovalLog, fmt::format("The removal of '{}' is finished", name));
        // After a failure a mark may still be there; it goes too, as its fence is left to the next
        // start. Checking the mark and leaving `running` happen under one lock, so a request
        // either is seen by this run or finds the name free and starts its own.
        state->again.erase(name);
        state->running.erase(name);
        state->ended.notify_all();
        return;
    }
}

}  // namespace

BackgroundRemovals::BackgroundRemovals(std::shared_ptr<DbPool> pool, core::Executor& executor,
                                       core::CancellationToken stop, Track track, BatchPacing pacing)
    : state_(std::make_shared<State>()) {
    state_->pool = std::move(pool);
    state_->executor = &executor;
    state_->track = std::move(track);
    state_->pacing = std::move(pacing);
    // Has to follow the assignment of `pacing`, which would otherwise overwrite it.
    state_->pacing.stop = std::move(stop);
}

core::Result<void> BackgroundRemovals::start(std::string_view name) {
    if (!is_bulk_removal(name)) return core::fail(fmt::format("unknown bulk removal '{}'", name));
    {
        // The fence is committed before `carry_on` is called, so a run that starts or repeats
        // because of this request finds it. The block also gives up the connection before the job
        // is spawned.
        auto connection = TRY(state_->pool->acquire());
        auto transaction = TRY(connection->begin_immediate());
        TRY(fence_bulk_removal(*connection, name));
        TRY(transaction.commit());
    }
    // `name` is only a view and the job may outlive the call, so the lambda owns a copy.
    carry_on(name, [owned = std::string(name)](DbPool& pool, const BatchPacing& pacing) {
        return finish_bulk_removal(pool, owned, pacing);
    });
    return {};
}

void BackgroundRemovals::carry_on(std::string_view name, Work work) {
    std::string owned(name);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->running.contains(name)) {
            state_->again.insert(owned);
            return;
        }
        if (state_->pacing.stop.is_cancelled()) {
            log::info(kBackgroundRemovalLog, fmt::format("The removal of '{}' is left to the next start", name));
            return;
        }
        // Entered under the same lock as the check above, so two callers cannot both start a run,
        // and before the spawn, so the job cannot leave the set before it is in.
        state_->running.insert(owned);
    }
    core::Job job = [state = state_, owned, work = std::move(work)] { run_removal(state, owned, work); };
    if (state_->track) job = state_->track(fmt::format("the removal of '{}'", name), std::move(job));
    // The mutex is free here because `run_removal` takes it; an executor running the job at once
    // on this thread would otherwise deadlock.
    if (auto spawned = state_->executor->spawn(std::move(job)); !spawned) {
        log::warn(kBackgroundRemovalLog, fmt::format("The removal of '{}' could not start (finished at the next start): {}",
                                                     name, spawned.error().message()));
        std::lock_guard lock(state_->mutex);
        // Undoes the entry of a job that will not run; left in, it would keep `wait_idle` waiting
        // and turn later requests into mere marks.
        state_->running.erase(owned);
        state_->again.erase(owned);
        state_->ended.notify_all();
    }
}

bool BackgroundRemovals::wait_idle(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    // Answers the condition's value even at a deadline already past, so an idle object gives true
    // at once.
    return state_->ended.wait_until(lock, deadline, [&] { return state_->running.empty(); });
}

core::Result<void> start_bulk_removal(DbPool& pool, BackgroundRemovals* background, std::string_view name,
                                      const BatchPacing& pacing) {
    // `pool` and `pacing` are not used on this path; the background object works with its own.
    if (background != nullptr) return background->start(name);
    return run_bulk_removal(pool, name, pacing);
}

}  // namespace lumora::store
