/*
 * Opens the test database, writes rows straight into its tables and reads back single values or
 * log lines. The free helpers that touch the database borrow a connection from the pool for their
 * own call, so a test can mix them with the backend under test. Failures are reported to the
 * running test, and helpers with a result then mostly return null or -1 instead of throwing, so a
 * caller that goes on must check what it got.
 */
#include "store_fixture.h"

#include <cmath>
#include <fstream>

#include "log/logger.h"
#include "store/cjk_grams.h"
#include "store/schema.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"

namespace store_test {

using lumora::store::Param;

DbPoolOptions StoreTest::options() const {
    DbPoolOptions options;
    options.database_file = db_file();
    // Bounds the wait for a free connection: a test that holds too many gets an error after ten
    // seconds instead of hanging.
    options.acquire_timeout = std::chrono::seconds(10);
    return options;
}

std::shared_ptr<DbPool> StoreTest::open_pool() {
    auto pool = DbPool::open(options());
    if (!pool) {
        // A fatal ASSERT works only in a function returning void, so the failure is recorded here
        // and null tells the caller to stop.
        ADD_FAILURE() << "pool: " << pool.error().chain();
        return nullptr;
    }
    return *pool;
}

std::shared_ptr<DbPool> StoreTest::open_schema() {
    auto pool = open_pool();
    if (!pool) {
        return nullptr;
    }
    auto schema = lumora::store::initialize_schema(*pool);
    if (!schema) {
        ADD_FAILURE() << "schema: " << schema.error().chain();
        return nullptr;
    }
    return pool;
}

// Returns -1 when the query or the connection fails. The failure is recorded too, so a test that
// expects -1 cannot pass by mistake.
std::int64_t scalar(DbPool& pool, std::string_view sql) {
    auto connection = pool.acquire();
    EXPECT_TRUE(connection.has_value());
    if (!connection) {
        return -1;
    }
    auto value = (*connection)->fetch_int(sql);
    EXPECT_TRUE(value.has_value()) << sql << ": " << (value ? "" : value.error().message());
    return value.value_or(-1);
}

std::optional<std::string> text_scalar(DbPool& pool, std::string_view sql) {
    auto connection = pool.acquire();
    EXPECT_TRUE(connection.has_value());
    if (!connection) {
        return std::nullopt;
    }
    auto row = (*connection)->fetch_optional(sql);
    EXPECT_TRUE(row.has_value()) << sql;
    // The order matters: first whether the query worked, then whether it gave a row, then whether
    // that row has a column. No row is a normal answer and does not fail the test.
    if (!row || !*row || (*row)->size() == 0) {
        return std::nullopt;
    }
    // A NULL or an integer in the column also gives nullopt; numbers are not turned into text.
    const auto* text = std::get_if<std::string>(&(*row)->at(0));
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

void run(DbPool& pool, std::string_view sql) {
    auto connection = pool.acquire();
    // The fatal check leaves only this function; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(connection.has_value());
    auto done = (*connection)->execute(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message();
}

std::unique_ptr<lumora::store::FtsUpkeepHold> hold_upkeep(DbPool& pool) {
    auto connection = pool.acquire();
    EXPECT_TRUE(connection.has_value());
    if (!connection) return nullptr;
    return std::make_unique<lumora::store::FtsUpkeepHold>(**connection);
}

std::vector<float> unit_vector(double angle) {
    std::vector<float> v(lumora::store::embedding_dimension, 0.0f);
    // cos² + sin² = 1 and the rest is zero, so the length is 1 without normalizing. Angles 0 and
    // π/2 give vectors at distance 2·sin(π/4), about 1.41.
    v[0] = static_cast<float>(std::cos(angle));
    v[1] = static_cast<float>(std::sin(angle));
    return v;
}

std::int64_t write_chunk(DbPool& pool, const Chunk& chunk) {
    auto connection = pool.acquire();
    EXPECT_TRUE(connection.has_value());
    auto& c = **connection;
    // One vector feeds the blob, the JSON and the signs, so the three stored forms describe the
    // same point.
    const auto vector = unit_vector(chunk.angle);
    const auto blob = lumora::store::vector_to_blob(vector);
    auto row = c.execute(
        "INSERT INTO unified_embeddings ( content_id, source_type, local_id, chunk_index, chunk_text, "
        "start_token, end_token, section_title, page_number, vector ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {chunk.content_id, chunk.source_type, chunk.local_id, chunk.chunk_index, chunk.text, 0, 10, chunk.section_title,
         chunk.page_number, blob});
    EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().message());
    // The chunk row goes first because its id keys all the rows written after it, which are joined
    // back to the chunk by that number.
    const std::int64_t id = row ? row->last_insert_rowid : -1;
    auto vec = c.execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, ?)",
                         {id, lumora::store::vector_to_json(vector), chunk.source_type});
    EXPECT_TRUE(vec.has_value()) << (vec ? "" : vec.error().message());
    EXPECT_TRUE(lumora::store::put_vector_signs(c, id, vector, chunk.source_type).has_value());
    auto fts = c.execute("INSERT INTO unified_chunks_fts ( rowid, chunk_text, content_id, source_type, section_title ) "
                         "VALUES (?, ?, ?, ?, ?)",
                         {id, chunk.text, chunk.content_id, chunk.source_type, chunk.section_title});
    EXPECT_TRUE(fts.has_value());
    EXPECT_TRUE(lumora::store::put_cjk_grams(c, id, chunk.text, chunk.section_title).has_value());
    return id;
}

std::int64_t insert_file(DbPool& pool, const TestFile& file) {
    auto connection = pool.acquire();
    EXPECT_TRUE(connection.has_value());
    // "/d/a.txt" gives the name "a.txt" and the folder "/d"; a path without a slash is all name,
    // with an empty folder.
    const auto slash = file.path.find_last_of('/');
    const std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : file.path.substr(0, slash);
    auto row =
        (*connection)
            ->execute(
                "INSERT INTO files (path, name, ext, size_bytes, folder, modified_at, text_excerpt, ignored) VALUES "
                "(?, ?, ?, ?, ?, ?, ?, ?)",
                {file.path, name, file.ext, file.size_bytes, folder, file.modified_at, file.text_excerpt,
                 file.ignored ? 1 : 0});
    EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().message());
    return row ? row->last_insert_rowid : -1;
}

std::vector<std::string> log_lines() {
    // The logger's lock lasts only for this statement, so the file is read without blocking
    // writers. A file that cannot be opened gives no lines.
    const auto path = lumora::log::lock_logger()->path();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t count_log_lines(std::initializer_list<std::string_view> parts) {
    std::size_t count = 0;
    for (const auto& line : log_lines()) {
        // The parts may stand in any order but must match exactly, case included; with no parts
        // every line counts.
        bool all = true;
        for (auto part : parts) {
            all = all && line.find(part) != std::string::npos;
        }
        count += all ? 1 : 0;
    }
    return count;
}

}  // namespace store_test
