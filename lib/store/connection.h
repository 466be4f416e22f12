// One SQLite connection with a cache of prepared statements. Statements are single SQL statements with "?"
// placeholders; values are always bound (`Param`), never pasted into the text. `execute` runs a statement for its
// changes, `fetch_*` collect rows, `for_each` streams rows to a callback without copying them, and
// `begin_immediate` opens a write transaction that takes the write lock at once (a deferred read-to-write upgrade
// would fail with SQLITE_BUSY without waiting).
//
// A statement that takes the write lock from outside a transaction (`begin_immediate`, a plain "BEGIN IMMEDIATE",
// a single writing statement) waits its turn with the other connections of the same file in this process
// (`WriteTurns`): it gives way to one that already waits, and while it waits itself it tries again often, up to
// the connection's busy time-out (as "PRAGMA busy_timeout" last set it), then fails as SQLite's own handler would.
//
// Thread-safety: a connection is used by one thread at a time; the pool (`DbPool`) hands each one to one borrower.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <utility>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "store/row.h"
#include "store/sql_value.h"
#include "store/write_turns.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumora::store {

class Connection;

struct Execution {
    std::int64_t rows_affected = 0;
    std::int64_t last_insert_rowid = 0;
};

// The current row of a running statement; valid only inside a `for_each` callback.
class RowView {
public:
    int column_count() const;
    std::string_view column_name(int index) const;
    bool is_null(int index) const;
    std::int64_t int64(int index) const;
    double real(int index) const;
    std::string_view text(int index) const;
    std::span<const std::uint8_t> blob(int index) const;
    Value value(int index) const;

private:
    friend class Connection;
    explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}
    sqlite3_stmt* stmt_;
};

// A write transaction; rolled back when dropped without `commit`.
class Transaction {
public:
    Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    core::Result<void> commit();
    Connection& connection() const { return *connection_; }

private:
    friend class Connection;
    explicit Transaction(Connection* connection) : connection_(connection) {}
    Connection* connection_;
};

// A read transaction, so that several statements read one moment; on a connection already in a transaction, none
// of its own (the statements read the caller's). Committed when dropped.
class ReadTransaction {
public:
    ReadTransaction(ReadTransaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
    ReadTransaction& operator=(ReadTransaction&&) = delete;
    ~ReadTransaction();

private:
    friend class Connection;
    explicit ReadTransaction(Connection* connection) : connection_(connection) {}
    Connection* connection_;  // null when the caller's transaction is read
};

class Connection {
public:
    using Params = std::initializer_list<Param>;

    // Opens (creating it when missing) the database file read-write, with foreign-key enforcement on. Locks held by
    // other connections are waited for up to `busy_timeout` from the first statement on, so setting up a new
    // connection while another one writes does not fail with "database is locked".
    static core::Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file,
                                                          std::chrono::milliseconds busy_timeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    core::Result<Execution> execute(std::string_view sql, Params params = {});
    core::Result<Execution> execute(std::string_view sql, std::span<const Param> params);

    core::Result<std::vector<Row>> fetch_all(std::string_view sql, Params params = {});
    core::Result<std::vector<Row>> fetch_all(std::string_view sql, std::span<const Param> params);
    core::Result<std::optional<Row>> fetch_optional(std::string_view sql, Params params = {});
    core::Result<std::optional<Row>> fetch_optional(std::string_view sql, std::span<const Param> params);
    // The first row; DbErrorCode::NotFound when there is none.
    core::Result<Row> fetch_one(std::string_view sql, Params params = {});
    core::Result<Row> fetch_one(std::string_view sql, std::span<const Param> params);
    // The first column of the first row as an integer (a COUNT(*), say).
    core::Result<std::int64_t> fetch_int(std::string_view sql, Params params = {});

    // Calls `on_row` for each row; the callback returns false to stop early.
    core::Result<void> for_each(std::string_view sql, std::span<const Param> params,
                                const std::function<bool(const RowView&)>& on_row);

    core::Result<Transaction> begin_immediate();
    core::Result<ReadTransaction> begin_read();

    sqlite3* handle() const { return db_; }
    // The turns at the write lock this connection shares with the others of its file; null when it has none.
    WriteTurns* write_turns() const { return turns_.get(); }
    std::size_t cached_statement_count() const { return cache_.size(); }

    // Statements kept prepared per connection; the least recently used idle one goes first when full.
    static constexpr std::size_t statement_cache_capacity = 128;

private:
    struct CachedStatement {
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
        std::uint64_t last_use = 0;
    };
    class StatementLease;

    explicit Connection(sqlite3* db, std::chrono::milliseconds busy_timeout);
    // The first step of a statement that takes the write lock: its turn among the file's writers.
    int step_in_turn(sqlite3_stmt* stmt);
    static int wait_for_write_lock(void* self, int tries);
    core::Result<StatementLease> lease(std::string_view sql);
    core::Result<void> bind(sqlite3_stmt* stmt, std::span<const Param> params);
    core::Result<void> run(std::string_view sql, std::span<const Param> params,
                           const std::function<bool(const RowView&)>* on_row, Execution* execution);
    void evict_if_full();

    struct TransparentHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    sqlite3* db_;
    std::shared_ptr<WriteTurns> turns_;  // null: the database is this connection's alone
    std::chrono::milliseconds busy_timeout_;
    WriteTurns::Wait wait_;
    int running_ = 0;  // statements being stepped (a callback's statements run inside another's)
    std::unordered_map<std::string, std::unique_ptr<CachedStatement>, TransparentHash, std::equal_to<>> cache_;
    std::uint64_t use_counter_ = 0;
};

}  // namespace lumora::store
