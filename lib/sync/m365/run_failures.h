// RunFailures: whether a run failed to download an item (or to tell what to read), so that the run's state does not claim a
// completed synchronisation (`last_sync_at` stays where the last run without such a failure left it).
// PieceReads: whether a run could read any of the pieces it tried (chosen folders, notebooks, chats and channels,
// mail folders): one that read none synchronised nothing, so it fails rather than reporting a partial sync.
//
// Thread-safety: every member of RunFailures may be called from any thread; a PieceReads belongs to one discovery.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/error.h"
#include "log/logger.h"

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

class PieceReads {
public:
    // A piece the run set out to read.
    void tried() { ++tried_; }
    // A piece tried that could not be read at all (a listing cut short still read something).
    void failed(const core::Error& error) {
        ++failed_;
        if (!first_) first_ = error;
    }
    // The first piece's error when the run tried pieces and every one failed (`pieces` names them in the log).
    core::Result<void> outcome(std::string_view module, std::string_view pieces) const {
        if (tried_ == 0 || failed_ < tried_) return {};
        log::warn(module, fmt::format("None of the {} {} could be read", tried_, pieces));
        return core::fail(*first_);
    }

private:
    std::size_t tried_ = 0;
    std::size_t failed_ = 0;
    std::optional<core::Error> first_;
};

}  // namespace lumora::sync
