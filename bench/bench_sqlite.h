// Raw SQLite for the scale benches that write their data in bulk, faster than the program's own writers would:
// a statement that exits the bench with SQLite's message when it cannot be prepared or run.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>

inline void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s failed: %s\n", sql.c_str(), error ? error : "");
        std::exit(1);
    }
}

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "prepare failed: %s (%s)\n", sqlite3_errmsg(db), sql);
            std::exit(1);
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& text(int i, const std::string& value) {
        sqlite3_bind_text(stmt, i, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int i, std::int64_t value) {
        sqlite3_bind_int64(stmt, i, value);
        return *this;
    }
    // Any contiguous bytes (a vector blob, a string).
    template <typename Bytes>
    Statement& blob(int i, const Bytes& value) {
        sqlite3_bind_blob(stmt, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Runs a statement that returns no row, then makes it ready for the next values.
    void run(sqlite3* db) {
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

// Reads `file` through once, so that a bench's first figures over an index kept from an earlier run are not those
// of a disk read (the file may have left the page cache since, as after a reboot).
inline void read_through(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    }
}
