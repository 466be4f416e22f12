// A writer beside a long job: a thread that asks for the write lock every 200 ms (BEGIN IMMEDIATE with the
// program's own busy time-out, 30 s, unless another is given, one row into a table of its own, COMMIT) and records
// how long each wait for the lock took. It stands for the program's other writers (a chat answer stored, a
// setting): by default its connection is opened as the program opens its own (`Connection` with the pool's
// settings, so it waits its turn with the program's writers of the file); `WriterForm::Plain` opens a plain
// sqlite3 connection with SQLite's own busy handler instead, to show how the writers fared before. A hold past the
// time-out shows as a refusal, as the program would meet it; with a 0 ms time-out every ask that meets a holder is
// refused. The figures the benches print are the longest wait, the transactions, the refusals and the longest
// stretch of refusals.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <thread>

#include "store/connection.h"
#include "store/db_pool.h"

enum class WriterForm { Program, Plain };

class WriterBeside {
public:
    explicit WriterBeside(const std::filesystem::path& file,
                          std::chrono::milliseconds busy_timeout = lumora::store::DbPoolOptions{}.busy_timeout,
                          WriterForm form = WriterForm::Program) {
        if (form == WriterForm::Program) {
            auto opened = lumora::store::Connection::open(file, busy_timeout);
            if (!opened || !lumora::store::configure_connection(**opened, busy_timeout)) fail(file);
            connection_ = std::move(*opened);
            (void)connection_->execute("CREATE TABLE IF NOT EXISTS bench_writer_beside (at INTEGER)");
        } else {
            if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail(file);
            sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout.count()));
            // As the program's connections: a commit writes the log without waiting for the disk, so the writer's
            // own commit holds the lock only briefly and its wait is the long job's.
            sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
            sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS bench_writer_beside (at INTEGER)", nullptr, nullptr, nullptr);
        }
        thread_ = std::thread([this] { run(); });
    }
    WriterBeside(const WriterBeside&) = delete;
    WriterBeside& operator=(const WriterBeside&) = delete;
    ~WriterBeside() {
        stop();
        connection_.reset();
        if (db_ != nullptr) sqlite3_close(db_);
    }

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double longest_ms() const { return longest_ms_; }
    int transactions() const { return transactions_; }
    int failures() const { return failures_; }
    // The longest time from a refused ask to the next write that got in (or to the stop).
    double longest_refused_ms() const { return longest_refused_ms_; }
    // Why the first refused ask was refused ("" when none was).
    std::string first_error() const {
        std::lock_guard lock(error_mutex_);
        return first_error_;
    }
    // The program form's turns with the file's other writers in this process; null for the plain form.
    lumora::store::WriteTurns* turns() const { return connection_ ? connection_->write_turns() : nullptr; }

private:
    [[noreturn]] static void fail(const std::filesystem::path& file) {
        std::fprintf(stderr, "writer beside: cannot open %s\n", file.c_str());
        std::exit(1);
    }

    // One ask: the lock (its wait measured into `waited_ms`), the row and the commit; false when refused.
    bool write_once(double& waited_ms) {
        using Clock = std::chrono::steady_clock;
        const auto asked = Clock::now();
        const auto waited = [&] {
            waited_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        };
        if (connection_) {
            auto transaction = connection_->begin_immediate();
            waited();
            if (!transaction) return note(transaction.error().message());
            if (auto row = connection_->execute("INSERT INTO bench_writer_beside (at) VALUES (1)"); !row) {
                return note(row.error().message());
            }
            if (auto committed = transaction->commit(); !committed) return note(committed.error().message());
            return true;
        }
        const bool begun = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        waited();
        if (begun && sqlite3_exec(db_, "INSERT INTO bench_writer_beside (at) VALUES (1); COMMIT", nullptr, nullptr,
                                  nullptr) == SQLITE_OK) {
            return true;
        }
        note(sqlite3_errmsg(db_));
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    // Keeps the first refusal's reason; false, for the refused ask to return.
    bool note(const std::string& message) {
        std::lock_guard lock(error_mutex_);
        if (first_error_.empty()) first_error_ = message;
        return false;
    }

    void run() {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> refused_since;
        while (!stop_) {
            const auto asked = Clock::now();
            double waited = 0;
            const bool written = write_once(waited);
            longest_ms_ = std::max(longest_ms_.load(), waited);
            if (written) {
                ++transactions_;
                refused_since.reset();
            } else {
                ++failures_;
                if (!refused_since) refused_since = asked;
                longest_refused_ms_ = std::max(
                    longest_refused_ms_.load(),
                    std::chrono::duration<double, std::milli>(Clock::now() - *refused_since).count());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    std::unique_ptr<lumora::store::Connection> connection_;  // the program form
    sqlite3* db_ = nullptr;                                   // the plain form
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::atomic<double> longest_ms_ = 0;
    std::atomic<double> longest_refused_ms_ = 0;
    std::atomic<int> transactions_ = 0;
    std::atomic<int> failures_ = 0;
    mutable std::mutex error_mutex_;
    std::string first_error_;
};
