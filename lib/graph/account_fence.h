// AccountFence: the one rule every writer of Microsoft 365 data, caches and chunks, and every Graph request, goes
// through so that nothing one account started lands under another.
//
// The owner of the synchronised data has an epoch that moves on at every change of owner (another account signs
// in and its data replaces the previous one's). A call takes the fence of the epoch it began under: its Graph
// client refuses to send a token once the epoch moved (GraphError::AccountChanged), and each of its writes runs
// under a hold of the fence, which is refused the same way. A change of owner waits until no hold is taken,
// removes the data and moves the epoch on, granting no new hold meanwhile; so a write either lands before the
// removal (and is removed with the rest) or is refused after it.
//
// Holds are short (one statement or one transaction); a thread that already holds the fence gets a further hold
// at once, since a change waiting for its first hold would otherwise never run.
//
// Thread-safety: every function may be called from any thread; the gate is guarded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/error.h"
#include "store/db_pool.h"

namespace lumora::graph {

// While alive, the owner cannot change. Move-only; an empty hold holds nothing.
class FenceHold {
public:
    FenceHold() = default;
    FenceHold(FenceHold&& other) noexcept : held_(other.held_) { other.held_ = false; }
    FenceHold& operator=(FenceHold&&) = delete;
    FenceHold(const FenceHold&) = delete;
    ~FenceHold();

private:
    friend class AccountFence;
    explicit FenceHold(bool held) : held_(held) {}
    bool held_ = false;
};

// A pooled connection borrowed under a hold of the fence: the hold ends when the connection goes back.
class FencedConnection {
public:
    FencedConnection(FenceHold hold, store::PooledConnection connection)
        : hold_(std::move(hold)), connection_(std::move(connection)) {}

    store::Connection* operator->() const { return &*connection_; }
    store::Connection& operator*() const { return *connection_; }

private:
    FenceHold hold_;  // declared first: released after the connection is back
    store::PooledConnection connection_;
};

class AccountFence {
public:
    // The fence of the owner epoch as it is now.
    static AccountFence current();
    // The fence of a given epoch (a pipeline run's claim).
    static AccountFence at(std::uint64_t epoch) { return AccountFence(epoch); }

    std::uint64_t epoch() const { return epoch_; }
    // True while the owner has not changed since this fence's epoch.
    bool is_current() const;

    // A hold; GraphError::AccountChanged once the owner changed since the epoch.
    core::Result<FenceHold> hold() const;
    // A connection of `pool` under a hold: AccountChanged as hold() does, or the pool's error.
    core::Result<FencedConnection> acquire(store::DbPool& pool) const;
    // One write transaction under a hold: AccountChanged as hold() does, or the database's error.
    core::Result<void> write(store::DbPool& pool,
                             const std::function<core::Result<void>(store::Connection&)>& write) const;

private:
    explicit AccountFence(std::uint64_t epoch) : epoch_(epoch) {}
    std::uint64_t epoch_;
};

// The error of a refused hold or request.
core::Error account_changed_error();

// Runs `change` once no hold is taken, granting none meanwhile; the epoch moves on when `change` answers true (or
// fails: what it did is not known, so calls of the old epoch stop). `epoch_after` receives the epoch it left.
core::Result<bool> change_owner_exclusively(const std::function<core::Result<bool>()>& change,
                                            std::uint64_t* epoch_after = nullptr);

}  // namespace lumora::graph
