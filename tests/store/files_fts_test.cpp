// The files' keyword index kept by the triggers on `files`: after any mix of writes it is what a full rebuild makes,
// and its repair at open (a database from a version without the triggers) goes in batches that another writer,
// refusing to wait at all, writes between.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "store/connection.h"
#include "store/file_queries.h"
#include "store/files_fts.h"
#include "store/fts_heads.h"
#include "store/index_preparation.h"
#include "store/init_database.h"
#include "store/schema_steps.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::Connection;

constexpr std::string_view words[] = {"alfa", "beta", "gamma", "delta", "nuevo", "renombrado", "comun"};

// The rows matching each word with their bm25 scores, by row id.
std::vector<std::string> matches(Connection& c) {
    std::vector<std::string> out;
    for (const auto word : words) {
        auto rows = c.fetch_all("SELECT rowid AS id, bm25(files_fts) AS score FROM files_fts WHERE files_fts MATCH ? "
                                "ORDER BY rowid",
                                {word});
        EXPECT_TRUE(rows) << rows.error().message();
        std::string line(word);
        for (const auto& row : rows.value_or(std::vector<lumora::store::Row>{})) {
            line += fmt::format(" {}:{:.9f}", row.get<std::int64_t>("id").value(), row.get<double>("score").value());
        }
        out.push_back(std::move(line));
    }
    return out;
}

class FilesFtsTest : public StoreTest {
protected:
    // The index passes FTS5's own check against the rows, and every word finds the same rows with the same scores
    // as in a copy whose index was rebuilt from scratch.
    void expect_as_rebuilt(DbPool& pool) {
        auto c = pool.acquire();
        ASSERT_TRUE(c);
        auto checked = (*c)->execute("INSERT INTO files_fts(files_fts, rank) VALUES('integrity-check', 1)");
        EXPECT_TRUE(checked) << checked.error().message();
        const auto copy = dir_ / fmt::format("rebuilt{}.db", copies_++);
        ASSERT_TRUE((*c)->execute("VACUUM INTO ?", {copy.string()}));
        auto fresh = Connection::open(copy, std::chrono::milliseconds(1000));
        ASSERT_TRUE(fresh);
        ASSERT_TRUE((*fresh)->execute("INSERT INTO files_fts(files_fts) VALUES('rebuild')"));
        EXPECT_EQ(matches(**c), matches(**fresh));
        EXPECT_EQ((*c)->fetch_int("SELECT COUNT(*) FROM files_fts_docsize").value(),
                  (*c)->fetch_int("SELECT COUNT(*) FROM files").value());
    }
    static std::int64_t hits(DbPool& pool, std::string_view word) {
        auto c = pool.acquire();
        return (*c)->fetch_int("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH ?", {word}).value_or(-1);
    }
    static bool upkeep_settled(DbPool& pool) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto c = pool.acquire();
        while (!lumora::store::fts_upkeep_idle(**c).value_or(false)) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    int copies_ = 0;
};

TEST_F(FilesFtsTest, EveryWriterOfFilesKeepsTheIndexAsARebuildWould) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back(insert_file(*pool, {.path = fmt::format("/d/{}/f{}.txt", i % 3, i),
                                          .text_excerpt = fmt::format("comun {} {}", words[i % 4], i)}));
    }
    insert_file(*pool, {.path = "/d/sin_texto.bin"});
    expect_as_rebuilt(*pool);

    struct Step {
        const char* what;
        std::string sql;
    };
    const std::vector<Step> steps = {
        {"a changed excerpt", fmt::format("UPDATE files SET text_excerpt = 'nuevo gamma' WHERE id = {}", ids[0])},
        {"a rename", fmt::format("UPDATE files SET name = 'renombrado.txt', path = '/d/renombrado.txt' WHERE id = {}",
                                 ids[1])},
        {"an upsert that changes nothing", fmt::format("UPDATE files SET name = name, text_excerpt = text_excerpt, "
                                                       "size_bytes = 7 WHERE id = {}",
                                                       ids[2])},
        {"an upsert by path", fmt::format("INSERT INTO files (path, name, text_excerpt) VALUES ('/d/0/f3.txt', 'x', "
                                          "'delta nuevo') ON CONFLICT(path) DO UPDATE SET text_excerpt = "
                                          "excluded.text_excerpt")},
        {"an excerpt cleared", fmt::format("UPDATE files SET text_excerpt = NULL WHERE id = {}", ids[4])},
        {"a new id", fmt::format("UPDATE files SET id = 1000 WHERE id = {}", ids[5])},
        {"a removal", fmt::format("DELETE FROM files WHERE id = {}", ids[6])},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        run(*pool, step.sql);
        expect_as_rebuilt(*pool);
    }
    EXPECT_EQ(hits(*pool, "renombrado"), 1);
    EXPECT_EQ(hits(*pool, "nuevo"), 2);

    // The program's removals: by ids, by the kept folders, and everything at once.
    const std::vector<std::int64_t> removed = {ids[7], ids[8]};
    EXPECT_EQ(lumora::store::delete_local_files(*pool, removed).value(), 2);
    expect_as_rebuilt(*pool);
    const std::vector<std::string> folders = {"/d/1"}, none;
    EXPECT_GT(lumora::store::build_path_filters(*pool, folders, none).value().first, 0u);
    expect_as_rebuilt(*pool);
    EXPECT_GT(hits(*pool, "comun"), 0);
    {
        auto c = pool->acquire();
        auto transaction = (*c)->begin_immediate();
        ASSERT_TRUE(transaction);
        EXPECT_GT(lumora::store::delete_all_files_rows(**c).value(), 0);
        ASSERT_TRUE(transaction->commit());
    }
    EXPECT_EQ(hits(*pool, "comun"), 0);
    insert_file(*pool, {.path = "/d/otra.txt", .text_excerpt = "alfa"});
    expect_as_rebuilt(*pool);
}

TEST_F(FilesFtsTest, ADatabaseWithoutTheTriggersIsRefilledInBatchesWhileAnotherWriterWrites) {
    // The open indexes the first chunk at once; three transactions are left for the refill.
    constexpr int files = 3 * lumora::store::files_fts_refill_chunk_rows + 500;
    {
        // As an older version left it: the index rebuilt after a run, then a row written after that rebuild.
        auto pool = open_schema();
        ASSERT_TRUE(pool);
        auto c = pool->acquire();
        for (auto name : {"files_fts_after_insert", "files_fts_after_delete", "files_fts_after_update"}) {
            ASSERT_TRUE((*c)->execute(fmt::format("DROP TRIGGER {}", name)));
        }
        ASSERT_TRUE((*c)->execute("DROP TABLE files_fts_refill"));
        ASSERT_TRUE((*c)->execute(fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) INSERT INTO files (path, "
            "name, text_excerpt) SELECT '/d/f' || i || '.txt', 'f' || i, 'comun ' || CASE i % 3 WHEN 0 THEN 'alfa' "
            "WHEN 1 THEN 'beta' ELSE 'gamma' END FROM n",
            files)));
        ASSERT_TRUE((*c)->execute("INSERT INTO files_fts(files_fts) VALUES('rebuild')"));
        ASSERT_TRUE((*c)->execute("UPDATE files SET text_excerpt = 'delta' WHERE id = 5"));
    }

    // The open leaves the refill to the background work, as the program opens its database.
    const auto migrated = count_log_lines({"files_fts is kept by triggers from now on; refilling it once"});
    auto pool = lumora::store::open_database(options());
    ASSERT_TRUE(pool) << pool.error().message();
    EXPECT_EQ(count_log_lines({"files_fts is kept by triggers from now on; refilling it once"}), migrated + 1);
    {
        auto c = (*pool)->acquire();
        EXPECT_TRUE(lumora::store::files_fts_refill_pending(**c).value());
    }

    // The keyword heads' background upkeep (another writer, woken by the open) is held throughout.
    const auto hold = hold_upkeep(**pool);
    ASSERT_TRUE(hold);

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    std::vector<std::int64_t> after_each;
    std::thread refill([&] {
        auto c = (*pool)->acquire();
        ASSERT_TRUE(c);
        lumora::store::FilesFtsRefillOptions options{.transaction_time = std::chrono::milliseconds(0)};
        options.after_batch = [&](std::int64_t indexed) {
            std::unique_lock lock(mutex);
            after_each.push_back(indexed);
            if (after_each.size() != 1) return;
            held = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        };
        auto done = lumora::store::continue_files_fts_refill(**c, options);
        EXPECT_TRUE(done) << done.error().message();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
    }
    // Held after its first batch: a writer that does not wait at all writes rows on both sides of it.
    {
        auto writer = Connection::open(db_file(), std::chrono::milliseconds(0));
        ASSERT_TRUE(writer);
        for (const std::string& sql : std::vector<std::string>{
                 "INSERT INTO chat_threads (title, created_at, updated_at) VALUES ('hilo', 1, 1)",
              "UPDATE files SET text_excerpt = 'nuevo' WHERE id = 10",
              fmt::format("UPDATE files SET text_excerpt = 'nuevo' WHERE id = {}", files - 1),
              fmt::format("DELETE FROM files WHERE id IN (20, {})", files - 2),
              "INSERT INTO files (path, name, text_excerpt) VALUES ('/d/nuevo.txt', 'renombrado', 'nuevo')"}) {
            auto written = (*writer)->execute(sql);
            EXPECT_TRUE(written) << sql << ": " << written.error().message();
        }
    }
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    refill.join();

    EXPECT_EQ(after_each.size(), 3u);
    {
        auto c = (*pool)->acquire();
        EXPECT_FALSE(lumora::store::files_fts_refill_pending(**c).value());
    }
    EXPECT_EQ(hits(**pool, "delta"), 1);
    EXPECT_EQ(hits(**pool, "nuevo"), 3);
    expect_as_rebuilt(**pool);

    // Kept by the triggers from now on: the next open refills nothing.
    const auto refills = count_log_lines({"files_fts", "refill"});
    pool->reset();
    auto again = lumora::store::open_database(options());
    ASSERT_TRUE(again);
    EXPECT_EQ(count_log_lines({"files_fts", "refill"}), refills);
    auto c = (*again)->acquire();
    EXPECT_FALSE(lumora::store::files_fts_refill_pending(**c).value());
}

// A refill's transactions are cut by the text they index, not by their row count, and however they are cut the
// index ends as a rebuild makes it: excerpts missing, empty, short and four times the usual length.
TEST_F(FilesFtsTest, ARefillCutByItsTextEndsAsARebuild) {
    constexpr int files = 200;
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    run(*pool, fmt::format(
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) INSERT INTO files "
                   "(path, name, text_excerpt) SELECT '/d/f' || i || '.txt', 'f' || i, CASE i % 5 WHEN 0 THEN NULL "
                   "WHEN 1 THEN '' ELSE substr(replace(hex(zeroblob(CASE i % 5 WHEN 2 THEN 20 WHEN 3 THEN 5000 ELSE "
                   "20000 END)), '00', CASE i % 3 WHEN 0 THEN 'alfa comun ' WHEN 1 THEN 'beta gamma ' ELSE 'delta ' "
                   "END), 1, CASE i % 5 WHEN 2 THEN 20 WHEN 3 THEN 5000 ELSE 20000 END) END FROM n",
                   files));
    struct Case {
        const char* what;
        lumora::store::FilesFtsRefillOptions options;
        bool many_transactions;
    };
    using std::chrono::milliseconds;
    const std::vector<Case> cases = {
        {"chunks of a few excerpts", {.chunk_bytes = 12000, .transaction_time = milliseconds(0)}, true},
        {"one row a chunk", {.chunk_bytes = 1, .chunk_rows = 1, .transaction_time = milliseconds(0)}, true},
        {"every chunk in one transaction", {.chunk_bytes = 12000, .transaction_time = std::chrono::minutes(10)},
         false},
    };
    for (auto item : cases) {
        SCOPED_TRACE(item.what);
        {
            auto c = pool->acquire();
            auto transaction = (*c)->begin_immediate();
            ASSERT_TRUE(transaction);
            ASSERT_TRUE(lumora::store::start_files_fts_refill(**c));
            ASSERT_TRUE(transaction->commit());
        }
        std::vector<std::int64_t> after_each;
        item.options.pause = milliseconds(0);
        item.options.after_batch = [&](std::int64_t indexed) { after_each.push_back(indexed); };
        {
            auto c = pool->acquire();
            const auto indexed = lumora::store::continue_files_fts_refill(**c, item.options);
            ASSERT_TRUE(indexed) << indexed.error().message();
            EXPECT_FALSE(lumora::store::files_fts_refill_pending(**c).value());
        }
        // 2,000 rows a chunk at most: only the text cuts these 200 rows into many transactions.
        if (item.many_transactions) {
            EXPECT_GT(after_each.size(), 20u);
        } else {
            EXPECT_EQ(after_each.size(), 1u);
        }
        expect_as_rebuilt(*pool);
        EXPECT_EQ(hits(*pool, "comun"), scalar(*pool, "SELECT COUNT(*) FROM files WHERE text_excerpt LIKE 'alfa%'"));
    }
}

// Statistics taken while the keyword indexes were small (a first start) must not turn FTS5's own page statements
// into scans of the whole table once the indexes have grown: every merge removes segments by row-id ranges.
TEST_F(FilesFtsTest, QueryStatisticsLeaveTheKeywordIndexesPagesToTheirRowIdRanges) {
    const auto expect_ranges = [](Connection& c) {
        for (const std::string_view table :
             {"files_fts_data", "unified_chunks_fts_data", "onenote_pages_fts_data", "unified_chunks_cjk_data"}) {
            SCOPED_TRACE(table);
            auto plan = c.fetch_all(fmt::format("EXPLAIN QUERY PLAN DELETE FROM {} WHERE id >= ? AND id <= ?", table),
                                    {std::int64_t{5}, std::int64_t{10}});
            ASSERT_TRUE(plan) << plan.error().message();
            std::string steps;
            for (const auto& row : *plan) steps += row.get<std::string>("detail").value_or("?") + ";";
            EXPECT_NE(steps.find("SEARCH"), std::string::npos) << steps;
            EXPECT_EQ(steps.find("SCAN"), std::string::npos) << steps;
        }
    };
    {
        // Analysed while the indexes are all but empty.
        auto pool = open_schema();
        ASSERT_TRUE(pool);
        insert_file(*pool, {.path = "/d/uno.txt", .text_excerpt = "alfa"});
        auto c = pool->acquire();
        ASSERT_TRUE(lumora::store::update_query_statistics(**c));
        expect_ranges(**c);
        // As an earlier version left its statistics.
        ASSERT_TRUE((*c)->execute("UPDATE sqlite_stat1 SET stat = '2' WHERE tbl LIKE '%\_data' ESCAPE '\\'"));
    }
    // The next open puts them right before any connection plans with them.
    auto pool = lumora::store::open_database(options());
    ASSERT_TRUE(pool) << pool.error().message();
    auto c = (*pool)->acquire();
    expect_ranges(**c);
}

// A refill cut short by the last exit, then the table made anew at the next open (a tokenizer change, a table gone
// missing): the rows the refill had reached are in no index any more, so the refill starts again from the first
// row instead of going on from where it stopped.
TEST_F(FilesFtsTest, ARefillCutShortGoesBackToTheFirstRowWhenTheTableIsMadeAnew) {
    constexpr int files = 300, reached = 120;
    struct Case {
        const char* what;
        std::vector<std::string> statements;
    };
    const std::vector<Case> cases = {
        {"a tokenizer change",
         {"DROP TABLE files_fts",
          "CREATE VIRTUAL TABLE files_fts USING fts5(name, text_excerpt, content='files', content_rowid='id', "
          "tokenize='unicode61')",
          fmt::format("INSERT INTO files_fts(rowid, name, text_excerpt) SELECT id, name, text_excerpt FROM files "
                      "WHERE id <= {}",
                      reached)}},
        {"a table gone missing", {"DROP TABLE files_fts"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_file().string() + suffix);
        {
            auto pool = open_schema();
            ASSERT_TRUE(pool);
            run(*pool, fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) INSERT "
                                   "INTO files (path, name, text_excerpt) SELECT '/d/f' || i || '.txt', 'f' || i, "
                                   "'comun ' || CASE i % 2 WHEN 0 THEN 'alfa' ELSE 'beta' END FROM n",
                                   files));
            // What a refill stopped after its first rows leaves: those rows indexed, the mark at the last of them.
            run(*pool, "INSERT INTO files_fts(files_fts) VALUES('delete-all')");
            run(*pool, fmt::format("INSERT INTO files_fts(rowid, name, text_excerpt) SELECT id, name, text_excerpt "
                                   "FROM files WHERE id <= {}",
                                   reached));
            run(*pool, "DELETE FROM files_fts_refill");
            run(*pool, fmt::format("INSERT INTO files_fts_refill (indexed_through) VALUES ({})", reached));
            for (const auto& sql : item.statements) run(*pool, sql);
        }
        auto pool = lumora::store::open_database(options());
        ASSERT_TRUE(pool) << pool.error().message();
        ASSERT_TRUE(upkeep_settled(**pool));
        {
            auto c = (*pool)->acquire();
            // Rows the refill had reached are written meanwhile: their index entries must be there to be taken out.
            for (const std::string_view sql : {"UPDATE files SET text_excerpt = 'nuevo' WHERE id = 3",
                                               "DELETE FROM files WHERE id = 4"}) {
                auto written = (*c)->execute(sql);
                ASSERT_TRUE(written) << sql << ": " << written.error().message();
            }
            auto refilled = lumora::store::continue_files_fts_refill(**c);
            EXPECT_TRUE(refilled) << refilled.error().message();
            EXPECT_FALSE(lumora::store::files_fts_refill_pending(**c).value());
        }
        EXPECT_EQ(hits(**pool, "comun"), files - 2);
        EXPECT_EQ(hits(**pool, "nuevo"), 1);
        expect_as_rebuilt(**pool);
    }
}

}  // namespace
}  // namespace store_test
