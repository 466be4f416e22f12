#include "store/db_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "log/logger.h"
#include "store/db_error.h"
#include "store/sqlite_vec.h"

namespace lumora::store {

using Clock = std::chrono::steady_clock;

namespace detail {

struct PoolSlot {
    std::unique_ptr<Connection> connection;
    Clock::time_point opened_at;
    Clock::time_point last_used;
};

struct PoolState {
    DbPoolOptions options;
    std::filesystem::path vec0_file;
    mutable std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::unique_ptr<PoolSlot>> idle;  // most recently used last
    std::size_t open = 0;
};

}  // namespace detail

using detail::PoolSlot;
using detail::PoolState;

namespace {

// Pools whose connection the current thread holds; a second acquire from one of them is refused.
thread_local std::vector<const void*> held_pools;

bool holds(const void* pool) { return std::ranges::find(held_pools, pool) != held_pools.end(); }

void forget(const void* pool) {
    if (auto it = std::ranges::find(held_pools, pool); it != held_pools.end()) {
        held_pools.erase(it);
    }
}

std::atomic<bool> vec_load_logged{false};

bool expired(const PoolState& state, const PoolSlot& slot, Clock::time_point now) {
    return now - slot.opened_at >= state.options.max_lifetime || now - slot.last_used >= state.options.idle_timeout;
}

core::Result<std::unique_ptr<Connection>> open_physical(const PoolState& state) {
    auto connection = TRY(Connection::open(state.options.database_file, state.options.busy_timeout));
    TRY(load_sqlite_vec(connection->handle(), state.vec0_file));
    if (!vec_load_logged.exchange(true)) {
        log::info("database", "sqlite-vec extension loaded globally");
    }
    TRY(configure_connection(*connection, state.options.busy_timeout));
    return connection;
}

}  // namespace

core::Result<void> configure_connection(Connection& connection, std::chrono::milliseconds busy_timeout) {
    TRY(connection.execute("PRAGMA journal_mode = WAL;"));
    TRY(connection.execute(fmt::format("PRAGMA busy_timeout = {};", busy_timeout.count())));
    TRY(connection.execute("PRAGMA synchronous = NORMAL;"));
    log::debug("database", "Configured connection: WAL mode, 30s busy_timeout, NORMAL synchronous");
    return {};
}

PooledConnection::PooledConnection(std::shared_ptr<PoolState> state, std::unique_ptr<PoolSlot> slot)
    : state_(std::move(state)), slot_(std::move(slot)), connection_(slot_->connection.get()) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : state_(std::move(other.state_)), slot_(std::move(other.slot_)),
      connection_(std::exchange(other.connection_, nullptr)) {}

PooledConnection::~PooledConnection() {
    if (!slot_) {
        return;
    }
    forget(state_.get());
    std::unique_ptr<PoolSlot> retired;
    {
        std::lock_guard lock(state_->mutex);
        const auto now = Clock::now();
        if (now - slot_->opened_at >= state_->options.max_lifetime) {
            retired = std::move(slot_);
            --state_->open;
        } else {
            slot_->last_used = now;
            state_->idle.push_back(std::move(slot_));
        }
    }
    state_->freed.notify_one();
}

core::Result<std::shared_ptr<DbPool>> DbPool::open(DbPoolOptions options) {
    auto state = std::make_shared<PoolState>();
    if (options.vec0_path) {
        state->vec0_file = *options.vec0_path;
    } else {
        state->vec0_file = TRY(default_vec0_path());
    }
    TRY(check_vec0_file(state->vec0_file));
    if (options.max_connections == 0) {
        return core::fail(DbErrorCode::InvalidArgument, "a pool needs at least one connection");
    }
    state->options = std::move(options);
    auto first = TRY(open_physical(*state));
    auto slot = std::make_unique<PoolSlot>();
    slot->connection = std::move(first);
    slot->opened_at = slot->last_used = Clock::now();
    state->idle.push_back(std::move(slot));
    state->open = 1;
    return std::shared_ptr<DbPool>(new DbPool(std::move(state)));
}

const DbPoolOptions& DbPool::options() const { return state_->options; }

std::size_t DbPool::open_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

core::Result<PooledConnection> DbPool::acquire() { return acquire(state_->options.acquire_timeout); }

core::Result<PooledConnection> DbPool::acquire(std::chrono::milliseconds timeout) {
    if (holds(state_.get())) {
        return core::fail(DbErrorCode::NestedAcquire,
                          "this thread already holds a database connection; release it before taking another");
    }
    const auto deadline = Clock::now() + timeout;
    std::vector<std::unique_ptr<PoolSlot>> retired;
    std::unique_lock lock(state_->mutex);
    for (;;) {
        const auto now = Clock::now();
        std::erase_if(state_->idle, [&](std::unique_ptr<PoolSlot>& slot) {
            if (!expired(*state_, *slot, now)) {
                return false;
            }
            retired.push_back(std::move(slot));
            --state_->open;
            return true;
        });
        if (!state_->idle.empty()) {
            auto slot = std::move(state_->idle.back());
            state_->idle.pop_back();
            lock.unlock();
            retired.clear();
            held_pools.push_back(state_.get());
            return PooledConnection(state_, std::move(slot));
        }
        if (state_->open < state_->options.max_connections) {
            ++state_->open;
            lock.unlock();
            retired.clear();
            auto connection = open_physical(*state_);
            if (!connection) {
                {
                    std::lock_guard relock(state_->mutex);
                    --state_->open;
                }
                state_->freed.notify_one();
                return std::unexpected(std::move(connection.error()));
            }
            auto slot = std::make_unique<PoolSlot>();
            slot->connection = std::move(*connection);
            slot->opened_at = slot->last_used = Clock::now();
            held_pools.push_back(state_.get());
            return PooledConnection(state_, std::move(slot));
        }
        if (state_->freed.wait_until(lock, deadline) == std::cv_status::timeout && state_->idle.empty() &&
            state_->open >= state_->options.max_connections) {
            return core::fail(DbErrorCode::PoolTimeout, "pool timed out while waiting for an open connection");
        }
    }
}

}  // namespace lumora::store
