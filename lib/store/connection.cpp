/*
 * Runs SQL on one SQLite connection and reports failures as Result values. The query methods all
 * lead to run, which borrows a prepared statement from the cache, binds the values, steps through
 * the rows and hands each to a callback; the fetch methods differ in what their callback keeps. A
 * statement that takes the file's write lock outside a transaction makes its first step through
 * WriteTurns, which is looked up by database file. Transactions are guards holding a pointer back
 * to the connection, so the connection must outlive them.
 */
#include "store/connection.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "store/db_error.h"

static_assert(SQLITE_VERSION_NUMBER >= 3045000, "the pinned SQLite amalgamation must be included, not the system's");

namespace lumora::store {

// A prepared statement borrowed for one run: reset and unbound afterwards, finalized when it is not cached.
class Connection::StatementLease {
public:
    // A null `cached` means that the lease alone owns the statement and must finalize it.
    StatementLease(sqlite3_stmt* stmt, CachedStatement* cached) : stmt_(stmt), cached_(cached) {}
    // The source is left with a null statement, so its destructor releases nothing a second time.
    StatementLease(StatementLease&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)), cached_(std::exchange(other.cached_, nullptr)) {}
    StatementLease& operator=(StatementLease&&) = delete;
    ~StatementLease() {
        if (stmt_ == nullptr) {
            return;
        }
        // The reset ends the run and comes before the bindings are cleared, which drops pointers
        // into the caller's memory. Its result code only repeats a failure of the last step, so it
        // is not looked at.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        if (cached_ != nullptr) {
            cached_->in_use = false;
        } else {
            sqlite3_finalize(stmt_);
        }
    }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_;
    CachedStatement* cached_;
};

namespace {

bool blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// True when nothing but blanks and semicolons follows the first statement.
bool only_separators(std::string_view rest) {
    // Empty text passes. A comment after the semicolon counts as text, so "SELECT 1; -- x" is
    // refused.
    return std::ranges::all_of(rest, [](char c) { return blank(c) || c == ';'; });
}

// The text after the leading blanks, when it starts with `word` (in any case), with the word taken off.
std::optional<std::string_view> after_word(std::string_view sql, std::string_view word) {
    while (!sql.empty() && blank(sql.front())) sql.remove_prefix(1);
    if (sql.size() < word.size()) return std::nullopt;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Only the SQL side is lowered, so `word` must be given in lower case. This is a prefix
        // match without a check for the word's end: "temp" also matches the start of "temporary".
        if (std::tolower(static_cast<unsigned char>(sql[i])) != word[i]) return std::nullopt;
    }
    return sql.substr(word.size());
}

// The text after `words`, each taken off in turn (blanks between them); nothing when one of them is not there.
std::optional<std::string_view> after_words(std::string_view sql, std::initializer_list<std::string_view> words) {
    std::optional<std::string_view> rest = sql;
    for (const auto word : words) {
        // `rest` is replaced before it is tested, so each word is looked for where the one before
        // it ended. From "INSERT INTO temp.x", taking off insert and into leaves " temp.x".
        if (rest = after_word(*rest, word); !rest) return std::nullopt;
    }
    return rest;
}

// True when the statement writes only this connection's own temporary tables, which take no lock of the file:
// a keyword search makes its vocabulary tables there ("CREATE VIRTUAL TABLE IF NOT EXISTS temp.…") and a listing
// its lists, and neither should wait for a writer of the file.
bool writes_temporary_only(std::string_view sql) {
    if (const auto created = after_word(sql, "create")) {
        if (after_word(*created, "temp") || after_word(*created, "temporary")) return true;
        auto table = after_words(*created, {"virtual", "table"});
        if (!table) table = after_word(*created, "table");
        // Creating anything else, such as an index, is treated as a write to the file.
        if (!table) return false;
        if (const auto unless = after_words(*table, {"if", "not", "exists"})) table = unless;
        // Only the written prefix is looked at. A table named without "temp." counts as one of the
        // file, even where the name would resolve to a temporary table.
        return after_word(*table, "temp.").has_value();
    }
    for (const auto target : {after_words(sql, {"insert", "into"}), after_words(sql, {"delete", "from"}),
                              after_word(sql, "update"), after_words(sql, {"drop", "table"})}) {
        if (target) return after_word(*target, "temp.").has_value();
    }
    // Forms not listed above, such as INSERT OR REPLACE, end here and are treated as writes to the
    // file, whatever their target.
    return false;
}

// True when the statement, run outside a transaction, takes the write lock: "BEGIN IMMEDIATE" or "BEGIN
// EXCLUSIVE", or a statement that writes the file (a pragma's writes are the connection's settings or a
// checkpoint).
bool takes_write_lock(sqlite3_stmt* stmt, std::string_view sql) {
    // A plain BEGIN gives false, because SQLite defers its locks until a later statement needs
    // them.
    if (const auto rest = after_word(sql, "begin")) {
        return after_word(*rest, "immediate").has_value() || after_word(*rest, "exclusive").has_value();
    }
    return sqlite3_stmt_readonly(stmt) == 0 && !after_word(sql, "pragma") && !writes_temporary_only(sql);
}

// True for a pragma that sets or reads the busy time-out: its answer is the time-out the connection now has.
bool names_busy_timeout(std::string_view sql) {
    const auto rest = after_word(sql, "pragma");
    if (!rest) return false;
    std::string lowered(*rest);
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    return lowered.find("busy_timeout") != std::string::npos;
}

}  // namespace

// ---- RowView ------------------------------------------------------------------------------------------------

int RowView::column_count() const { return sqlite3_column_count(stmt_); }
std::string_view RowView::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    // A string_view must not be built from a null pointer, so a missing name becomes an empty
    // view.
    return name != nullptr ? std::string_view(name) : std::string_view();
}
bool RowView::is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }
std::int64_t RowView::int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double RowView::real(int index) const { return sqlite3_column_double(stmt_, index); }
// The view points into SQLite's own memory and ends with the next step or reset, or with a type
// conversion of the column. A callback that keeps the text must copy it.
std::string_view RowView::text(int index) const {
    // The text is asked for before its length, because converting a number to text changes the
    // byte count.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return data != nullptr ? std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)))
                           : std::string_view();
}
// NULL and a zero-length blob both come back as an empty span; value() tells them apart by the
// column's type.
std::span<const std::uint8_t> RowView::blob(int index) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
    return data != nullptr ? std::span<const std::uint8_t>(data, size) : std::span<const std::uint8_t>();
}
// Copies the data, so the result outlives the row. The alternative chosen follows the type of the
// stored value, not the column's declared type.
Value RowView::value(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
        return int64(index);
    case SQLITE_FLOAT:
        return real(index);
    case SQLITE_TEXT:
        return std::string(text(index));
    case SQLITE_BLOB: {
        auto bytes = blob(index);
        return Blob(bytes.begin(), bytes.end());
    }
    default:
        return std::monostate{};
    }
}

// ---- Transaction --------------------------------------------------------------------------------------------

Transaction::~Transaction() {
    // SQLite rolls some transactions back by itself after an error such as a full disk. Autocommit
    // is then on again, and a second ROLLBACK would only fail.
    if (connection_ != nullptr && sqlite3_get_autocommit(connection_->handle()) == 0) {
        (void)connection_->execute("ROLLBACK");
    }
}

core::Result<void> Transaction::commit() {
    if (connection_ == nullptr) {
        return core::fail(DbErrorCode::InvalidArgument, "transaction already finished");
    }
    // The pointer is cleared before COMMIT runs, so the destructor does nothing whatever the
    // outcome and a second commit is refused.
    Connection* connection = std::exchange(connection_, nullptr);
    auto done = connection->execute("COMMIT");
    if (!done) {
        // A COMMIT that fails as busy leaves the transaction open. It is ended here so that the
        // connection does not carry it into later calls; the caller still gets the error of the
        // COMMIT.
        if (sqlite3_get_autocommit(connection->handle()) == 0) {
            (void)connection->execute("ROLLBACK");
        }
        return core::fail(done.error());
    }
    return {};
}

// ---- Connection ---------------------------------------------------------------------------------------------

core::Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file,
                                                           std::chrono::milliseconds busy_timeout) {
    sqlite3* db = nullptr;
    // Extended result codes let an error name its exact cause, such as a foreign-key violation
    // instead of a constraint in general.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The message belongs to that
        // handle, so it is read before the close, which accepts a null handle too.
        core::Error error(DbErrorCode::Open, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return core::fail(std::move(error));
    }
    std::unique_ptr<Connection> connection(new Connection(db, busy_timeout));
    // SQLite's usual default leaves foreign keys unenforced, and the setting belongs to each
    // connection, so it is made at every open.
    TRY(connection->execute("PRAGMA foreign_keys = ON"));
    return connection;
}

Connection::Connection(sqlite3* db, std::chrono::milliseconds busy_timeout)
    : db_(db), busy_timeout_(busy_timeout) {
    // SQLite reports an absolute path, so connections opened by a relative and by an absolute path
    // look up their turns under the same name. A null name becomes the empty string.
    const char* file = sqlite3_db_filename(db, "main");
    turns_ = WriteTurns::of(file != nullptr ? file : "");
    sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
}

// `self` is the connection registered in step_in_turn. Returning 1 makes SQLite try for the lock
// again; 0 ends the attempt with a busy error.
int Connection::wait_for_write_lock(void* self, int) {
    // Called by SQLite (C): nothing may be thrown through it. A wait that cannot go on ends the ask as busy.
    try {
        auto& connection = *static_cast<Connection*>(self);
        return connection.turns_->keep_waiting(connection.wait_) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int Connection::step_in_turn(sqlite3_stmt* stmt) {
    // The deadline is fixed once, before giving way, so the time spent there counts against the
    // same busy time-out as the wait for the lock.
    wait_ = {WriteTurns::Clock::now() + busy_timeout_, false};
    turns_->give_way(wait_.deadline);
    // SQLite's own handler stays for every other wait (a checkpoint's, a read's); "PRAGMA busy_timeout" reads it.
    sqlite3_busy_handler(db_, &Connection::wait_for_write_lock, this);
    const int rc = sqlite3_step(stmt);
    sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout_.count()));
    turns_->finished(wait_);
    return rc;
}

Connection::~Connection() {
    for (auto& [sql, cached] : cache_) {
        // Cached statements go before the close; sqlite3_close_v2 would otherwise keep the
        // connection alive until the last of them is finalized.
        sqlite3_finalize(cached->stmt);
    }
    sqlite3_close_v2(db_);
}

// Drops the idle statement with the lowest last_use until there is room for one more.
void Connection::evict_if_full() {
    while (cache_.size() >= statement_cache_capacity) {
        auto oldest = cache_.end();
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            // A statement in use is passed over, because its lease still points to it. `oldest` at
            // end() means that no idle one has been found yet.
            if (!it->second->in_use && (oldest == cache_.end() || it->second->last_use < oldest->second->last_use)) {
                oldest = it;
            }
        }
        // With every entry in use the cache is allowed to grow past its capacity; the loop brings
        // it down again at a later miss, once leases have ended.
        if (oldest == cache_.end()) {
            return;
        }
        sqlite3_finalize(oldest->second->stmt);
        cache_.erase(oldest);
    }
}

// There are three cases: an idle cached statement is lent out, a busy one is left alone and a
// separate copy prepared, and an unknown text is prepared and cached. The key is the exact text,
// so a difference in blanks makes another entry.
core::Result<Connection::StatementLease> Connection::lease(std::string_view sql) {
    auto found = cache_.find(sql);
    if (found != cache_.end() && !found->second->in_use) {
        found->second->in_use = true;
        // A rising counter stands in for a clock: the smaller number is the older use.
        found->second->last_use = ++use_counter_;
        return StatementLease(found->second->stmt, found->second.get());
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // The length is passed, so the text needs no closing zero byte. The persistent flag tells
    // SQLite that the statement will be kept for long, which holds only for one about to be
    // cached.
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      found == cache_.end() ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &tail);
    if (rc != SQLITE_OK) {
        return core::fail(sqlite_error(db_, rc));
    }
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (!only_separators(rest)) {
        sqlite3_finalize(stmt);
        return core::fail(DbErrorCode::InvalidArgument, "only one SQL statement may be run at a time");
    }
    // Text that is empty or only a comment prepares without an error but gives no statement.
    if (stmt == nullptr) {
        return core::fail(DbErrorCode::InvalidArgument, "empty SQL statement");
    }
    if (found != cache_.end()) {
        // The cached copy is busy (a nested use of the same text): this one is used once and finalized.
        return StatementLease(stmt, nullptr);
    }
    // Room is made before the new entry goes in, so the new statement cannot be the one evicted.
    evict_if_full();
    auto cached = std::make_unique<CachedStatement>();
    cached->stmt = stmt;
    cached->in_use = true;
    cached->last_use = ++use_counter_;
    // The entry lives on the heap, so this pointer stays valid when the cache grows or moves its
    // elements, and in_use keeps the entry from being evicted.
    CachedStatement* raw = cached.get();
    cache_.emplace(std::string(sql), std::move(cached));
    return StatementLease(stmt, raw);
}

core::Result<void> Connection::bind(sqlite3_stmt* stmt, std::span<const Param> params) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    // SQLite treats an unbound parameter as NULL, so without this check a forgotten value would go
    // unnoticed.
    if (expected != static_cast<int>(params.size())) {
        return core::fail(DbErrorCode::InvalidArgument,
                          fmt::format("statement expects {} bound values, {} given", expected, params.size()));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1.
        const int index = static_cast<int>(i) + 1;
        const Param& p = params[i];
        int rc = SQLITE_OK;
        switch (p.kind()) {
        case Param::Kind::Null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        case Param::Kind::Integer:
            rc = sqlite3_bind_int64(stmt, index, p.integer());
            break;
        case Param::Kind::Real:
            rc = sqlite3_bind_double(stmt, index, p.real());
            break;
        case Param::Kind::Text:
            // SQLITE_STATIC means that SQLite makes no copy, so the caller's text must stay in
            // place until the lease clears the bindings at the end of run.
            rc = sqlite3_bind_text64(stmt, index, p.text().data(), p.text().size(), SQLITE_STATIC, SQLITE_UTF8);
            break;
        case Param::Kind::Blob:
            // A zero-length blob still binds as a blob, not as NULL.
            rc = p.blob().data != nullptr
                     ? sqlite3_bind_blob64(stmt, index, p.blob().data, p.blob().size, SQLITE_STATIC)
                     : sqlite3_bind_zeroblob(stmt, index, 0);
            break;
        }
        if (rc != SQLITE_OK) {
            return core::fail(sqlite_error(db_, rc));
        }
    }
    return {};
}

core::Result<void> Connection::run(std::string_view sql, std::span<const Param> params,
                                   const std::function<bool(const RowView&)>* on_row, Execution* execution) {
    auto lease_result = lease(sql);
    if (!lease_result) {
        return std::unexpected(std::move(lease_result.error()));
    }
    // The lease is held to the end of the function, so each way out, a failed bind included,
    // resets the statement and gives it back.
    StatementLease statement = std::move(*lease_result);
    TRY(bind(statement.get(), params));
    const RowView view(statement.get());
    // Only the outermost statement takes a turn: one run from a callback runs while the caller's statement holds
    // what it holds.
    const bool in_turn = turns_ != nullptr && running_ == 0 && sqlite3_get_autocommit(db_) != 0 &&
                         takes_write_lock(statement.get(), sql);
    const bool reads_timeout = names_busy_timeout(sql);
    // Counts the runs under way, so that one started from a row callback sees a number above 0.
    // The destructor lowers it on an early return or a thrown exception too.
    struct Running {
        int& count;
        explicit Running(int& c) : count(++c) {}
        ~Running() { --count; }
    } running(running_);
    for (bool first = true;; first = false) {
        // Only the first step can have to wait for the write lock; once it has returned a row, the
        // statement holds what it needs.
        const int rc = first && in_turn ? step_in_turn(statement.get()) : sqlite3_step(statement.get());
        if (rc == SQLITE_ROW) {
            if (reads_timeout) busy_timeout_ = std::chrono::milliseconds(sqlite3_column_int64(statement.get(), 0));
            // A callback that returns false ends the run early as a success, and the rows left are
            // not read.
            if (on_row != nullptr && !(*on_row)(view)) {
                break;
            }
            continue;
        }
        if (rc == SQLITE_DONE) {
            break;
        }
        return core::fail(sqlite_error(db_, rc));
    }
    if (execution != nullptr) {
        // Both numbers belong to the connection, not to this statement. After one that changes no
        // rows, such as BEGIN, they still show an earlier write.
        execution->rows_affected = sqlite3_changes64(db_);
        execution->last_insert_rowid = sqlite3_last_insert_rowid(db_);
    }
    return {};
}

core::Result<Execution> Connection::execute(std::string_view sql, Params params) {
    return execute(sql, std::span<const Param>(params.begin(), params.size()));
}

core::Result<Execution> Connection::execute(std::string_view sql, std::span<const Param> params) {
    Execution execution;
    TRY(run(sql, params, nullptr, &execution));
    return execution;
}

core::Result<void> Connection::for_each(std::string_view sql, std::span<const Param> params,
                                        const std::function<bool(const RowView&)>& on_row) {
    return run(sql, params, &on_row, nullptr);
}

core::Result<std::vector<Row>> Connection::fetch_all(std::string_view sql, Params params) {
    return fetch_all(sql, std::span<const Param>(params.begin(), params.size()));
}

core::Result<std::vector<Row>> Connection::fetch_all(std::string_view sql, std::span<const Param> params) {
    std::vector<Row> rows;
    // Filled at the first row and then shared by all rows, so the names are stored once for a
    // result of any length.
    std::shared_ptr<const std::vector<std::string>> names;
    const std::function<bool(const RowView&)> collect = [&](const RowView& view) {
        const int count = view.column_count();
        if (!names) {
            auto list = std::make_shared<std::vector<std::string>>();
            for (int i = 0; i < count; ++i) {
                list->emplace_back(view.column_name(i));
            }
            names = std::move(list);
        }
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            values.push_back(view.value(i));
        }
        rows.emplace_back(names, std::move(values));
        return true;
    };
    TRY(run(sql, params, &collect, nullptr));
    return rows;
}

core::Result<std::optional<Row>> Connection::fetch_optional(std::string_view sql, Params params) {
    return fetch_optional(sql, std::span<const Param>(params.begin(), params.size()));
}

core::Result<std::optional<Row>> Connection::fetch_optional(std::string_view sql, std::span<const Param> params) {
    std::optional<Row> row;
    const std::function<bool(const RowView&)> first = [&](const RowView& view) {
        const int count = view.column_count();
        auto names = std::make_shared<std::vector<std::string>>();
        std::vector<Value> values;
        for (int i = 0; i < count; ++i) {
            names->emplace_back(view.column_name(i));
            values.push_back(view.value(i));
        }
        row.emplace(std::move(names), std::move(values));
        // Stops after the first row; further rows are ignored and are no error, which holds for
        // fetch_one as well.
        return false;
    };
    TRY(run(sql, params, &first, nullptr));
    return row;
}

core::Result<Row> Connection::fetch_one(std::string_view sql, Params params) {
    return fetch_one(sql, std::span<const Param>(params.begin(), params.size()));
}

core::Result<Row> Connection::fetch_one(std::string_view sql, std::span<const Param> params) {
    auto row = TRY(fetch_optional(sql, params));
    if (!row) {
        return core::fail(DbErrorCode::NotFound,
                          "no rows returned by a query that expected to return at least one row");
    }
    return std::move(*row);
}

core::Result<std::int64_t> Connection::fetch_int(std::string_view sql, Params params) {
    // Empty means that no row came; a row holding NULL sets it to the monostate value, so the two
    // get different errors below.
    std::optional<Value> first;
    const std::function<bool(const RowView&)> take = [&](const RowView& view) {
        if (view.column_count() > 0) {
            first = view.value(0);
        }
        return false;
    };
    TRY(run(sql, std::span<const Param>(params.begin(), params.size()), &take, nullptr));
    if (!first) {
        return core::fail(DbErrorCode::NotFound,
                          "no rows returned by a query that expected to return at least one row");
    }
    // No conversion is made: a real number, a text or NULL, such as SUM over no rows, gives the
    // Decode error.
    if (const auto* i = std::get_if<std::int64_t>(&*first)) {
        return *i;
    }
    return core::fail(DbErrorCode::Decode, "expected an integer in the first column");
}

core::Result<Transaction> Connection::begin_immediate() {
    // Asks for the write lock at once, so a busy file shows up here and not halfway through the
    // caller's writes. The guard is made only after BEGIN has succeeded.
    TRY(execute("BEGIN IMMEDIATE"));
    return Transaction(this);
}

ReadTransaction::~ReadTransaction() {
    // Nothing needs undoing after reads, so COMMIT serves just to end the transaction.
    if (connection_ != nullptr) (void)connection_->execute("COMMIT");
}

core::Result<ReadTransaction> Connection::begin_read() {
    // SQLite allows no BEGIN inside a transaction. The guard then holds no connection and does
    // nothing at its end, leaving the outer transaction to its owner.
    if (sqlite3_get_autocommit(db_) == 0) return ReadTransaction(nullptr);
    // This BEGIN is deferred: the view of the data that the later reads share is fixed by the
    // first read, not here.
    TRY(execute("BEGIN"));
    return ReadTransaction(this);
}

}  // namespace lumora::store
