// A writer beside a long job: a thread that asks for the write lock every 200 ms (BEGIN IMMEDIATE with the
// program's own busy time-out, 30 s, one row into a table of its own, COMMIT) on its own plain connection, and
// records how long each wait for the lock took. A hold past the time-out shows as a refusal, as the program would
// meet it. The figures the benches print are the longest wait, the transactions and the refusals.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "store/db_pool.h"

class WriterBeside {
public:
    explicit WriterBeside(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "writer beside: cannot open %s\n", file.c_str());
            std::exit(1);
        }
        sqlite3_busy_timeout(db_, static_cast<int>(lumora::store::DbPoolOptions{}.busy_timeout.count()));
        sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS bench_writer_beside (at INTEGER)", nullptr, nullptr, nullptr);
        thread_ = std::thread([this] { run(); });
    }
    WriterBeside(const WriterBeside&) = delete;
    WriterBeside& operator=(const WriterBeside&) = delete;
    ~WriterBeside() {
        stop();
        sqlite3_close(db_);
    }

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double longest_ms() const { return longest_ms_; }
    int transactions() const { return transactions_; }
    int failures() const { return failures_; }

private:
    void run() {
        using Clock = std::chrono::steady_clock;
        while (!stop_) {
            const auto asked = Clock::now();
            const bool begun = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            const double waited = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
            longest_ms_ = std::max(longest_ms_.load(), waited);
            if (begun && sqlite3_exec(db_, "INSERT INTO bench_writer_beside (at) VALUES (1); COMMIT", nullptr,
                                      nullptr, nullptr) == SQLITE_OK) {
                ++transactions_;
            } else {
                ++failures_;
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    sqlite3* db_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::atomic<double> longest_ms_ = 0;
    std::atomic<int> transactions_ = 0;
    std::atomic<int> failures_ = 0;
};
