/*
 * Lends SQLite connections to threads, up to a fixed number per pool. `acquire` drops expired idle
 * slots, then takes an idle one, opens a new one, or waits on `freed`; the returned
 * `PooledConnection` gives its slot back in its destructor, which wakes a waiter. Both share one
 * `PoolState`, kept alive by shared pointers, whose mutex guards the idle list, the open count and
 * the borrowers. Opening, rolling back and closing are done outside that mutex, so slow database
 * work does not hold up other threads.
 */
#include "store/db_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <sqlite3.h>

#include "core/concurrency/concurrency_error.h"
#include "log/logger.h"
#include "store/db_error.h"
#include "store/sqlite_vec.h"

namespace lumora::store {

using Clock = std::chrono::steady_clock;

namespace detail {

struct PoolSlot {
    std::unique_ptr<Connection> connection;
    // Stays fixed for the life of the slot, while `last_used` moves forward at each return;
    // `expired` measures one limit from each.
    Clock::time_point opened_at;
    Clock::time_point last_used;
};

struct PoolState {
    DbPoolOptions options;
    std::filesystem::path vec0_file;
    mutable std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::unique_ptr<PoolSlot>> idle;  // most recently used last
    // Counts idle and lent connections and those still being opened, so it can be larger than what
    // `idle` and the borrowers' finished connections add up to.
    std::size_t open = 0;
    // Threads that hold one of this pool's connections; a second acquire from one of them is refused. Kept here
    // rather than per thread so that a connection dropped on another thread still frees its borrower.
    std::vector<std::thread::id> borrowers;
};

}  // namespace detail

using detail::PoolSlot;
using detail::PoolState;

namespace {

// Removes one entry of `id` from the borrowers; the caller holds the state's mutex.
void forget_borrower(PoolState& state, std::thread::id id) {
    if (auto it = std::ranges::find(state.borrowers, id); it != state.borrowers.end()) {
        state.borrowers.erase(it);
    }
}

// True when the connection may serve another borrower: no transaction left open, or one that rolls back.
bool reusable(Connection& connection) {
    // SQLite's autocommit flag is off exactly while a transaction is open, so non-zero means there
    // is nothing to undo.
    if (sqlite3_get_autocommit(connection.handle()) != 0) {
        return true;
    }
    (void)connection.execute("ROLLBACK");
    // The flag, not the result of ROLLBACK, decides: SQLite may already have ended the transaction
    // itself, in which case the statement fails but the connection is usable.
    if (sqlite3_get_autocommit(connection.handle()) != 0) {
        return true;
    }
    log::warn("database", "A pooled connection came back with a transaction that could not be rolled back; closing it");
    return false;
}

// The error of setting up a connection to `file`, naming the file (SQLite's own texts do not).
core::Error naming_file(const std::filesystem::path& file, const core::Error& error) {
    // Errors from another domain carry no `DbErrorCode` to rebuild the error with, so they pass
    // through unchanged.
    if (!error.has_domain<DbErrorCode>()) {
        return error;
    }
    core::Error named(error.code<DbErrorCode>(), fmt::format("{}: {}", file.string(), error.message()));
    if (error.cause() != nullptr) {
        named.with_cause(*error.cause());
    }
    return named;
}

// Shared by all pools of the process; `exchange` returns the old value, so just the first
// successful load is logged even when threads open connections together.
std::atomic<bool> vec_load_logged{false};

// Either limit is enough. With a lifetime of 30 minutes and an idle time-out of 10, a slot opened
// 12 minutes ago and last used 11 minutes ago has expired.
bool expired(const PoolState& state, const PoolSlot& slot, Clock::time_point now) {
    return now - slot.opened_at >= state.options.max_lifetime || now - slot.last_used >= state.options.idle_timeout;
}

// Reads `options` and `vec0_file` without the mutex, so both must be set before the state is
// shared and left alone afterwards.
core::Result<std::unique_ptr<Connection>> open_physical(const PoolState& state) {
    const auto& file = state.options.database_file;
    auto connection = Connection::open(file, state.options.busy_timeout);
    if (!connection) {
        return core::fail(naming_file(file, connection.error()));
    }
    TRY(load_sqlite_vec((*connection)->handle(), state.vec0_file));
    if (!vec_load_logged.exchange(true)) {
        log::info("database", "sqlite-vec extension loaded globally");
    }
    if (auto configured = configure_connection(**connection, state.options.busy_timeout); !configured) {
        return core::fail(naming_file(file, configured.error()));
    }
    return std::move(*connection);
}

}  // namespace

core::Result<void> configure_connection(Connection& connection, std::chrono::milliseconds busy_timeout) {
    const auto mode = TRY(connection.fetch_one("PRAGMA journal_mode = WAL;"));
    const auto journal = TRY(mode.get<std::string>("journal_mode"));
    if (journal != "wal") {
        return core::fail(DbErrorCode::Open,
                          fmt::format("the database stays in journal mode '{}' instead of write-ahead logging", journal));
    }
    TRY(connection.execute(fmt::format("PRAGMA busy_timeout = {};", busy_timeout.count())));
    TRY(connection.execute("PRAGMA synchronous = NORMAL;"));
    log::debug("database", "Configured connection: WAL mode, 30s busy_timeout, NORMAL synchronous");
    return {};
}

PooledConnection::PooledConnection(std::shared_ptr<PoolState> state, std::unique_ptr<PoolSlot> slot)
    : state_(std::move(state)), slot_(std::move(slot)), connection_(slot_->connection.get()),
      borrower_(std::this_thread::get_id()) {}

// Leaves `other` without a slot, so its destructor returns nothing to the pool. The borrower is
// copied, not taken anew: it must stay the thread that `acquire` registered, even if the move
// happens on another.
PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : state_(std::move(other.state_)), slot_(std::move(other.slot_)),
      connection_(std::exchange(other.connection_, nullptr)), borrower_(other.borrower_) {}

PooledConnection::~PooledConnection() {
    if (!slot_) {
        return;
    }
    const bool reuse = reusable(*slot_->connection);
    // Declared outside the locked block so that a retired connection is closed after the mutex is
    // released.
    std::unique_ptr<PoolSlot> retired;
    {
        std::lock_guard lock(state_->mutex);
        forget_borrower(*state_, borrower_);
        const auto now = Clock::now();
        if (!reuse || now - slot_->opened_at >= state_->options.max_lifetime) {
            retired = std::move(slot_);
            --state_->open;
        } else {
            slot_->last_used = now;
            state_->idle.push_back(std::move(slot_));
        }
    }
    // One return makes room for one waiter, either through the idle slot or through the lowered
    // open count.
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
    // Opening one connection now makes a bad path or extension fail here instead of at the first
    // `acquire`.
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

core::Result<PooledConnection> DbPool::acquire(const core::CancellationToken& token) {
    return acquire(state_->options.acquire_timeout, token);
}

core::Result<PooledConnection> DbPool::acquire(std::chrono::milliseconds timeout, const core::CancellationToken& token) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard lock(state_->mutex);
        // Without this check, a thread holding the last connection would wait for itself until the
        // time-out.
        if (std::ranges::find(state_->borrowers, self) != state_->borrowers.end()) {
            return core::fail(DbErrorCode::NestedAcquire,
                              "this thread already holds a database connection; release it before taking another");
        }
    }
    // Fixed once before the loop, so wake-ups that bring no connection do not extend the wait.
    const auto deadline = core::deadline_in(timeout);
    // Declared before `lock`, hence destroyed after it: on the cancel and time-out returns too,
    // expired connections close with the mutex free.
    std::vector<std::unique_ptr<PoolSlot>> retired;
    // Registered before the lock is taken (the callback may run at once and takes the lock itself); destroyed
    // after the lock is released, since its destructor may wait for a running callback.
    auto wake = token.on_cancel([state = state_.get()] {
        // Taking the mutex keeps the notification from falling between a waiter's cancellation
        // check and its wait, where it would be lost.
        std::lock_guard lock(state->mutex);
        state->freed.notify_all();
    });
    std::unique_lock lock(state_->mutex);
    for (;;) {
        if (token.is_cancelled()) {
            return core::fail(core::make_error(core::ConcurrencyError::Cancelled, "waiting for a database connection"));
        }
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
            // Taking the most recently used slot lets the others at the front grow old and reach
            // the idle time-out.
            auto slot = std::move(state_->idle.back());
            state_->idle.pop_back();
            state_->borrowers.push_back(self);
            lock.unlock();
            retired.clear();
            return PooledConnection(state_, std::move(slot));
        }
        if (state_->open < state_->options.max_connections) {
            // Reserves the place before unlocking. With a limit of 5 and 4 open, the first thread
            // raises the count to 5 and a second one waits instead of opening a sixth.
            ++state_->open;
            state_->borrowers.push_back(self);
            lock.unlock();
            retired.clear();
            auto connection = open_physical(*state_);
            if (!connection) {
                {
                    std::lock_guard relock(state_->mutex);
                    // Gives back the reserved place and the borrower entry; otherwise each failed
                    // opening would shrink the pool for good and this thread's next `acquire`
                    // would be refused as nested.
                    --state_->open;
                    forget_borrower(*state_, self);
                }
                state_->freed.notify_one();
                return std::unexpected(std::move(connection.error()));
            }
            auto slot = std::make_unique<PoolSlot>();
            slot->connection = std::move(*connection);
            slot->opened_at = slot->last_used = Clock::now();
            return PooledConnection(state_, std::move(slot));
        }
        // A time-out alone is not final: if a slot or a free place turned up at the same moment,
        // the loop runs once more and takes it.
        if (state_->freed.wait_until(lock, deadline) == std::cv_status::timeout && state_->idle.empty() &&
            state_->open >= state_->options.max_connections) {
            return core::fail(DbErrorCode::PoolTimeout, "pool timed out while waiting for an open connection");
        }
    }
}

}  // namespace lumora::store
