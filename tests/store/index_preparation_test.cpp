// The start-up of the search indexes in two halves: opening the database sets up every table and the quick
// migrations only; the work over every chunk (the CJK migration, a stale sign centre, a missing vector row) waits
// for prepare_search_indexes, and the database answers searches meanwhile.
#include "store/index_preparation.h"

#include <atomic>

#include "store/schema_steps.h"
#include "store/unified_store.h"
#include "store/vector_signs.h"
#include "store_fixture.h"

namespace {

using namespace store_test;
using lumora::store::IndexPreparation;

class IndexPreparationTest : public StoreTest {
protected:
    // Three chunks, one holding Japanese text, in a database brought to the state before the CJK migration, with
    // a stale sign centre and one vector row missing.
    void write_old_database() {
        auto pool = open_schema();
        write_chunk(*pool, Chunk{.content_id = "a", .text = "informe de ventas", .angle = 0.0});
        write_chunk(*pool, Chunk{.content_id = "b", .chunk_index = 1, .text = "会議の資料を確認", .angle = 0.1});
        const auto last = write_chunk(*pool, Chunk{.content_id = "c", .chunk_index = 2, .text = "otro", .angle = 0.2});
        run(*pool, "DROP TABLE unified_chunks_cjk");
        run(*pool, "PRAGMA user_version = 8");
        run(*pool, "UPDATE unified_vec_signs_centre SET changes = 5000");
        run(*pool, "DELETE FROM unified_vec_embeddings WHERE embedding_id = " + std::to_string(last));
    }
    std::int64_t cjk_rows(DbPool& pool) { return scalar(pool, "SELECT COUNT(*) FROM unified_chunks_cjk"); }
};

TEST_F(IndexPreparationTest, OpeningLeavesTheWorkOverEveryChunkAndSearchesAnswerMeanwhile) {
    write_old_database();
    auto options = this->options();
    auto pool = lumora::store::open_database(options);
    ASSERT_TRUE(pool) << pool.error().chain();
    DbPool& db = **pool;
    // Nothing that reads every chunk has run; the tables its writers need are there.
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 8);
    EXPECT_EQ(cjk_rows(db), 0);
    EXPECT_EQ(scalar(db, "SELECT changes FROM unified_vec_signs_centre"), 5000);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM unified_vec_embeddings"), 2);
    write_chunk(db, Chunk{.content_id = "d", .chunk_index = 3, .text = "東京の会議", .angle = 0.3});
    // A vector search answers from what is there.
    const lumora::store::UnifiedStore store(*pool, 1);
    auto hits = store.vector_search(unit_vector(0.0), std::nullopt, 10, std::nullopt);
    ASSERT_TRUE(hits) << hits.error().chain();
    EXPECT_FALSE(hits->empty());

    ASSERT_TRUE(lumora::store::prepare_search_indexes(db));
    {
        auto connection = db.acquire();
        ASSERT_TRUE(connection);
        EXPECT_FALSE(*lumora::store::one_time_migrations_pending(**connection));
    }
    EXPECT_EQ(cjk_rows(db), 2) << "both chunks with Japanese text, the one written meanwhile too";
    EXPECT_EQ(scalar(db, "SELECT changes FROM unified_vec_signs_centre"), 0) << "re-signed around a new centre";
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM unified_vec_embeddings"), 4);
    EXPECT_EQ(scalar(db, "SELECT vectors FROM unified_vec_signs_centre"), 4);
}

// A file from before the sign index: opening creates it empty, the writers add entries meanwhile, and until its
// migration builds it a vector search must not take those few entries for the whole index.
TEST_F(IndexPreparationTest, BeforeTheSignIndexIsBuiltAVectorSearchScansEveryVector) {
    {
        auto pool = open_schema();
        for (int i = 0; i < 6; ++i) {
            write_chunk(*pool, Chunk{.content_id = "old" + std::to_string(i), .chunk_index = i, .angle = 0.01 * i});
        }
        run(*pool, "DROP TABLE unified_vec_signs");
        run(*pool, "DROP TABLE unified_vec_signs_centre");
        run(*pool, "PRAGMA user_version = 5");
    }
    auto pool = lumora::store::open_database(options());
    ASSERT_TRUE(pool) << pool.error().chain();
    EXPECT_EQ(scalar(**pool, "PRAGMA user_version"), 5);
    for (int i = 0; i < 3; ++i) {
        write_chunk(**pool, Chunk{.content_id = "new" + std::to_string(i), .chunk_index = i, .angle = 1.0 + 0.01 * i});
    }
    // The sign road from the first entry on, so only the state of the index decides which road is taken.
    const lumora::store::UnifiedStore store(*pool, 1);
    const auto nearest = [&] {
        std::vector<std::string> ids;
        auto hits = store.vector_search(unit_vector(0.0), std::nullopt, 3, std::nullopt);
        EXPECT_TRUE(hits) << hits.error().chain();
        for (const auto& hit : hits.value_or(std::vector<lumora::store::VectorSearchHit>{})) ids.push_back(hit.content_id);
        return ids;
    };
    const std::vector<std::string> expected{"old0", "old1", "old2"};
    EXPECT_EQ(nearest(), expected);
    ASSERT_TRUE(lumora::store::prepare_search_indexes(**pool));
    EXPECT_EQ(scalar(**pool, "SELECT vectors FROM unified_vec_signs_centre"), 9);
    EXPECT_EQ(nearest(), expected);
}

TEST_F(IndexPreparationTest, TheWorkRunsOnceAndAFailureIsKeptAndSettlesItToo) {
    auto pool = open_schema();
    std::atomic<int> runs = 0;
    IndexPreparation fine([&](DbPool&) -> core::Result<void> {
        ++runs;
        return {};
    });
    EXPECT_TRUE(fine.preparing());
    fine.run(*pool);
    fine.run(*pool);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(fine.preparing());
    EXPECT_TRUE(fine.wait_settled(std::chrono::milliseconds(0)));
    EXPECT_FALSE(fine.failure());

    IndexPreparation failing([](DbPool&) -> core::Result<void> { return core::fail("disk full"); });
    failing.run(*pool);
    EXPECT_FALSE(failing.preparing());
    ASSERT_TRUE(failing.failure());
    EXPECT_EQ(failing.failure()->message(), "disk full");
}

}  // namespace
