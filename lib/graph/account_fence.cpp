#include "graph/account_fence.h"

#include <condition_variable>
#include <mutex>

#include "graph/graph_error.h"

namespace lumora::graph {

namespace {

struct OwnerGate {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t epoch = 0;
    std::size_t holds = 0;
    bool changing = false;  // a change waits for the holds to end or runs; no new hold is granted meanwhile
};

OwnerGate& gate() {
    static OwnerGate g;
    return g;
}

thread_local std::size_t holds_on_this_thread = 0;

}  // namespace

core::Error account_changed_error() {
    return make_error(GraphError::AccountChanged, "the Microsoft account changed during the call");
}

FenceHold::~FenceHold() {
    if (!held_) return;
    --holds_on_this_thread;
    auto& g = gate();
    {
        std::lock_guard lock(g.mutex);
        --g.holds;
    }
    g.changed.notify_all();
}

AccountFence AccountFence::current() {
    std::lock_guard lock(gate().mutex);
    return AccountFence(gate().epoch);
}

bool AccountFence::is_current() const {
    std::lock_guard lock(gate().mutex);
    return gate().epoch == epoch_;
}

core::Result<FenceHold> AccountFence::hold() const {
    auto& g = gate();
    std::unique_lock lock(g.mutex);
    if (holds_on_this_thread == 0) g.changed.wait(lock, [&] { return !g.changing; });
    if (g.epoch != epoch_) return core::fail(account_changed_error());
    ++g.holds;
    ++holds_on_this_thread;
    return FenceHold(true);
}

core::Result<FencedConnection> AccountFence::acquire(store::DbPool& pool) const {
    auto held = TRY(hold());
    auto connection = TRY(pool.acquire());
    return FencedConnection(std::move(held), std::move(connection));
}

core::Result<void> AccountFence::write(store::DbPool& pool,
                                       const std::function<core::Result<void>(store::Connection&)>& write) const {
    auto connection = TRY(acquire(pool));
    auto tx = TRY(connection->begin_immediate());
    TRY(write(tx.connection()));
    return tx.commit();
}

core::Result<bool> change_owner_exclusively(const std::function<core::Result<bool>()>& change,
                                            std::uint64_t* epoch_after) {
    auto& g = gate();
    {
        std::unique_lock lock(g.mutex);
        g.changed.wait(lock, [&] { return !g.changing; });
        g.changing = true;
        g.changed.wait(lock, [&] { return g.holds == 0; });
    }
    auto done = change();
    {
        std::lock_guard lock(g.mutex);
        if (!done || *done) ++g.epoch;
        if (epoch_after != nullptr) *epoch_after = g.epoch;
        g.changing = false;
    }
    g.changed.notify_all();
    return done;
}

}  // namespace lumora::graph
