// Shared helpers of the store tests: a database file in a temporary folder, opened through the real pool with the
// real sqlite-vec extension, plus small writers for the rows the tests need and a reader of the session log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/db_pool.h"
#include "store/fts_heads.h"
#include "support/temp_dir.h"

namespace store_test {

using lumora::store::DbPool;
using lumora::store::DbPoolOptions;

// A database folder of its own per test.
class StoreTest : public ::testing::Test {
protected:
    DbPoolOptions options() const;
    std::filesystem::path db_file() const { return dir_ / "lumora.db"; }

    // The pool over db_file() without schema; fails the test when it cannot be opened.
    std::shared_ptr<DbPool> open_pool();
    // The pool after initialize_schema.
    std::shared_ptr<DbPool> open_schema();

    testing_support::TempDir dir_{"lumora-store"};
};

// One integer (first column of the first row).
std::int64_t scalar(DbPool& pool, std::string_view sql);
std::optional<std::string> text_scalar(DbPool& pool, std::string_view sql);
void run(DbPool& pool, std::string_view sql);

// Holds the keyword heads' background upkeep of `pool`'s file while the result lives (a writer that does not wait
// for the lock must meet no other writer); null when no connection could be had (the test has failed then).
std::unique_ptr<lumora::store::FtsUpkeepHold> hold_upkeep(DbPool& pool);

// The unit vector of 384 values whose first two components are cos(angle) and sin(angle): two such vectors are at
// distance 2·sin(Δ/2), so similarities follow from the angles alone.
std::vector<float> unit_vector(double angle);

struct Chunk {
    std::string content_id;
    std::string source_type = "LocalFile";
    std::int64_t local_id = 1;
    std::int64_t chunk_index = 0;
    std::string text = "chunk";
    std::optional<std::string> section_title{};
    std::optional<std::int32_t> page_number{};
    double angle = 0;
};

// Writes a chunk the way the embedding writer does (chunk row, vector row, full-text row whose row id is the chunk
// id); returns the chunk id.
std::int64_t write_chunk(DbPool& pool, const Chunk& chunk);

// Inserts a `files` row; returns its id.
struct TestFile {
    std::string path;
    std::optional<std::string> ext{};
    std::optional<std::int64_t> size_bytes = 100;
    std::optional<std::int64_t> modified_at = 1000;
    std::optional<std::string> text_excerpt{};
    bool ignored = false;
};
std::int64_t insert_file(DbPool& pool, const TestFile& file);

// Lines of the session log written so far.
std::vector<std::string> log_lines();
// How many log lines contain every one of `parts`.
std::size_t count_log_lines(std::initializer_list<std::string_view> parts);

// Lets a held writer go: once, when asked or at the latest when it goes out of scope (a failed check still lets
// the writer end).
struct PromiseRelease {
    std::promise<void>& promise;
    bool done = false;
    void now() {
        if (!std::exchange(done, true)) promise.set_value();
    }
    ~PromiseRelease() { now(); }
};

}  // namespace store_test
