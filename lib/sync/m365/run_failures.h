// RunFailures: whether a run failed to download an item (or to tell what to read), so that the run's state does not claim a
// completed synchronisation (`last_sync_at` stays where the last run without such a failure left it).
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "sync/sync_progress.h"
#include "sync/sync_state.h"

namespace lumora::sync {

class RunFailures {
public:
    // Counts `count` failed items on the run's progress and remembers that the run fell short.
    void note(SyncProgress& progress, std::uint64_t count = 1) const {
        progress.add_failed(count);
        failed_ = true;
    }
    // The run fell short without an item to count (what it should read could not be told).
    void mark() const { failed_ = true; }
    // At the start of a run.
    void reset() const { failed_ = false; }
    // Sets the state's `last_sync_at` to now unless a download of this run failed; forgets the failure.
    void stamp(SyncState& state) const {
        if (!failed_.exchange(false)) state.last_sync_at = std::chrono::system_clock::now();
    }

private:
    mutable std::atomic<bool> failed_{false};
};

}  // namespace lumora::sync
