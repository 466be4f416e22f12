// DbPool: the shared pool of SQLite connections to the database file `lumora.db`. Each physical connection is
// opened with foreign keys on, gets the sqlite-vec extension, and runs `configure_connection` (write-ahead log,
// busy time-out, NORMAL synchronous) before it is handed out for the first time. Connections are opened on
// demand up to the maximum; an idle one is closed after the idle time-out and every one after its lifetime. A
// connection that waits for the write lock is let in at the next turn by the file's other writers in this process
// (`Connection`, `WriteTurns`), with the same busy time-out.
//
// Rules for borrowers: hold a connection only for the statements that need it, and never ask for a second one
// while holding one (the pool refuses that with DbErrorCode::NestedAcquire instead of risking a deadlock once all
// connections are held by threads that each wait for another).
//
// A connection given back with a transaction still open is rolled back; when the rollback fails the connection is
// closed instead of being handed to the next borrower.
//
// Thread-safety: `acquire` may be called from any thread; a `PooledConnection` is used by the thread that borrowed
// it and returns its connection to the pool when dropped, on whatever thread drops it (the borrowing thread may
// then borrow again). A borrowed connection keeps the pool's state alive.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "store/connection.h"

namespace lumora::store {

struct DbPoolOptions {
    std::filesystem::path database_file;
    // sqlite-vec's vec0.so; absent means `default_vec0_path()` (beside the executable).
    std::optional<std::filesystem::path> vec0_path = {};
    std::size_t max_connections = 10;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds idle_timeout{600'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    // Written into "PRAGMA busy_timeout = …;" on every connection.
    std::chrono::milliseconds busy_timeout{30'000};
};

// Runs the per-connection settings, in order, stopping at the first failure; a database that stays out of
// write-ahead-log mode (the pragma answers another journal mode) is an error.
core::Result<void> configure_connection(Connection& connection, std::chrono::milliseconds busy_timeout);

namespace detail {
struct PoolState;
struct PoolSlot;
}  // namespace detail

class PooledConnection {
public:
    PooledConnection(PooledConnection&& other) noexcept;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();

    Connection* operator->() const { return connection_; }
    Connection& operator*() const { return *connection_; }

private:
    friend class DbPool;
    PooledConnection(std::shared_ptr<detail::PoolState> state, std::unique_ptr<detail::PoolSlot> slot);

    std::shared_ptr<detail::PoolState> state_;
    std::unique_ptr<detail::PoolSlot> slot_;
    Connection* connection_ = nullptr;
    std::thread::id borrower_;
};

class DbPool {
public:
    // Checks the extension file, then opens and configures the first connection, so a missing database folder or
    // a missing or damaged vec0.so fails here, with an error that names the file.
    static core::Result<std::shared_ptr<DbPool>> open(DbPoolOptions options);

    // Waits up to the acquire time-out (or `timeout`) for a free connection. Errors: PoolTimeout when none became
    // free in time, ConcurrencyError::Cancelled as soon as `token` is cancelled, NestedAcquire when this thread
    // already holds one of this pool's connections, or the error of opening a new connection.
    core::Result<PooledConnection> acquire(const core::CancellationToken& token = core::CancellationToken::never());
    core::Result<PooledConnection> acquire(std::chrono::milliseconds timeout,
                                           const core::CancellationToken& token = core::CancellationToken::never());

    const DbPoolOptions& options() const;
    // Physical connections currently open (borrowed and idle).
    std::size_t open_connections() const;

private:
    explicit DbPool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::PoolState> state_;
};

}  // namespace lumora::store
