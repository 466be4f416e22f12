// The start-up's query statistics: read outside the write lock and analysed an object at a time in short write
// transactions, they come out as one whole-database ANALYZE makes them, and a writer that does not wait at all
// gets in between two of those transactions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <string>

#include "store/connection.h"
#include "store/index_preparation.h"
#include "store/schema_steps.h"
#include "store_fixture.h"

namespace store_test {
namespace {

class QueryStatisticsTest : public StoreTest {
protected:
    void SetUp() override {
        auto opened = lumora::store::open_database(options());
        ASSERT_TRUE(opened) << opened.error().message();
        pool_ = *opened;
        // Tables of every kind the analysis meets: full and partial indexes (files), a unique key, a table with
        // only a partial index, one without any index, one keyed without a rowid, keyword shadow tables.
        run(*pool_, "CREATE TABLE only_partial (a INTEGER, b TEXT)");
        run(*pool_, "CREATE INDEX idx_only_partial ON only_partial(a) WHERE a > 10");
        run(*pool_, "CREATE TABLE no_index (a INTEGER)");
        run(*pool_, "CREATE TABLE \"odd \"\"name\" (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID");
        run(*pool_, "CREATE INDEX \"idx odd\" ON \"odd \"\"name\"(v)");
        for (int i = 0; i < 40; ++i) {
            insert_file(*pool_, {.path = fmt::format("/d/{}/f{}.txt", i % 4, i), .text_excerpt = "alfa beta"});
            write_chunk(*pool_, {.content_id = fmt::format("/d/f{}.txt", i), .local_id = i, .text = "alfa beta"});
            run(*pool_, fmt::format("INSERT INTO only_partial VALUES ({}, 'x')", i));
            run(*pool_, fmt::format("INSERT INTO no_index VALUES ({})", i));
            run(*pool_, fmt::format("INSERT INTO \"odd \"\"name\" VALUES ('k{}', {})", i, i % 3));
        }
    }
    std::map<std::string, std::string> statistics() {
        std::map<std::string, std::string> rows;
        auto c = pool_->acquire();
        EXPECT_TRUE(c);
        if (!c) return rows;
        auto all = (*c)->fetch_all("SELECT tbl, COALESCE(idx, '') AS idx, stat FROM sqlite_stat1");
        EXPECT_TRUE(all);
        if (!all) return rows;
        for (const auto& row : *all) {
            rows[row.get<std::string>("tbl").value_or("") + "/" + row.get<std::string>("idx").value_or("")] =
                row.get<std::string>("stat").value_or("");
        }
        return rows;
    }
    std::shared_ptr<DbPool> pool_;
};

TEST_F(QueryStatisticsTest, TheStatisticsAreThoseOfOneWholeAnalysisAndAWriterGetsInBetweenItsTransactions) {
    run(*pool_, "CREATE TABLE beside (n INTEGER)");
    const auto upkeep = hold_upkeep(*pool_);
    ASSERT_TRUE(upkeep);
    int batches = 0;
    int writes = 0;
    const lumora::store::BatchPacing pacing{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [&] {
                                                ++batches;
                                                auto writer = lumora::store::Connection::open(
                                                    db_file(), std::chrono::milliseconds(0));
                                                ASSERT_TRUE(writer);
                                                auto written = (*writer)->execute("INSERT INTO beside (n) VALUES (1)");
                                                EXPECT_TRUE(written) << written.error().message();
                                                if (written) ++writes;
                                            }};
    {
        auto c = pool_->acquire();
        ASSERT_TRUE(c);
        ASSERT_TRUE(lumora::store::update_query_statistics(**c, pacing));
    }
    EXPECT_GT(batches, 10);
    EXPECT_EQ(writes, batches);
    // The writer's own table grew while it was analysed.
    auto analysed = statistics();
    analysed.erase("beside/");
    for (const char* key : {"files/idx_files_folder", "only_partial/", "only_partial/idx_only_partial", "no_index/",
                            "odd \"name/idx odd", "unified_embeddings/idx_unified_embeddings_source"}) {
        EXPECT_TRUE(analysed.contains(key)) << key;
    }
    {
        auto c = pool_->acquire();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->execute("DELETE FROM sqlite_stat1"));
        ASSERT_TRUE((*c)->execute("PRAGMA analysis_limit = 1000"));
        ASSERT_TRUE((*c)->execute("ANALYZE"));
        // As the program leaves the keyword indexes' page tables after any analysis: at the size assumed unknown.
        ASSERT_TRUE((*c)->execute("UPDATE sqlite_stat1 SET stat = '1048576' WHERE idx IS NULL AND tbl LIKE '%\\_data' "
                                  "ESCAPE '\\'"));
    }
    auto whole = statistics();
    whole.erase("beside/");
    std::string differences;
    for (const auto& [key, stat] : whole) {
        if (!analysed.contains(key) || analysed.at(key) != stat)
            differences += fmt::format("{}: {} against {}; ", key, analysed.contains(key) ? analysed.at(key) : "none", stat);
    }
    for (const auto& [key, stat] : analysed) {
        if (!whole.contains(key)) differences += fmt::format("{}: {} not in the whole analysis; ", key, stat);
    }
    EXPECT_EQ(differences, "");
}

}  // namespace
}  // namespace store_test
