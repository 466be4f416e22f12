// k-nearest-neighbour search over the vector table joined to the chunk rows, with source-type filters and a
// similarity floor, on unit vectors whose similarities follow from their angles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "store/embedding_error.h"
#include "store/unified_store.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::SourceType;
using lumora::store::UnifiedStore;

// Checks nearest-neighbour search from its arithmetic up to whole queries. Two tests cover the
// helpers that choose how many neighbours to ask for and turn a distance into a similarity. The
// others use eight chunks at known angles from the query direction, so the expected order and
// similarities can be worked out by hand as cos(angle). They compare the ids in rank order, hold
// the indexed searches against the exact scan, and alter rows or pass bad queries to see what is
// left out or reported.
TEST(NeighbourCount, FollowsTheLimitFilterAndFloor) {
    struct Case {
        std::size_t limit;
        bool filtered;
        bool floor;
        std::size_t k;
    };
    // Without a floor the count is the limit itself. With one, more neighbours are requested
    // because some may be dropped afterwards: the cases fit max(50, 5 * limit) unfiltered (30
    // gives 150) and max(50, 2 * limit) filtered (30 gives 60, 20 gives 50).
    const Case cases[] = {
        {10, false, false, 10}, {10, true, false, 10}, {10, false, true, 50}, {20, true, true, 50},
        {30, false, true, 150}, {30, true, true, 60},  {1, true, true, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnifiedStore::neighbour_count(c.limit, c.filtered, c.floor), c.k)
            << c.limit << " " << c.filtered << " " << c.floor;
    }
}

// For unit vectors the squared distance is 2 - 2 * cos, so cos = 1 - d * d / 2. Distance 1 gives
// 0.5, and the square root of 2, a right angle, gives 0. The formula does not hold for vectors of
// other lengths.
TEST(Similarity, IsOneMinusHalfTheSquaredDistance) {
    EXPECT_FLOAT_EQ(UnifiedStore::similarity_from_distance(0.0), 1.0f);
    EXPECT_FLOAT_EQ(UnifiedStore::similarity_from_distance(1.0), 0.5f);
    // The rounded root does not square to exactly 2, and a relative comparison around 0 would be
    // too strict, hence the absolute tolerance.
    EXPECT_NEAR(UnifiedStore::similarity_from_distance(std::sqrt(2.0)), 0.0f, 1e-6);
}

// Holds the corpus that the search tests share. The expected lists below depend on its angles,
// types and order, so a change to an item means working those lists out again.
class VectorSearchTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_schema();
        ASSERT_TRUE(pool_);
        // Angles from the query direction (0): similarity = cos(angle).
        const struct {
            // Listed by growing angle, so table order is also rank order for a query at angle 0.
            // The last item points the opposite way (similarity -1): it is still a hit when no
            // floor is given.
            const char* id;
            const char* type;
            double angle;
        } items[] = {
            {"/docs/a.txt", "LocalFile", 0.10}, {"mail-1", "Email", 0.20},     {"/docs/b.txt", "LocalFile", 0.30},
            {"msg-1", "TeamsMessage", 0.40},    {"mail-2", "Email", 1.00},      {"page-1", "OneNotePage", 1.40},
            {"/docs/c.txt", "LocalFile", 1.50}, {"far", "Email", std::numbers::pi},
        };
        // Counts up with the items, so the nearest chunk has local id 1, which the field checks
        // rely on.
        std::int64_t local = 1;
        for (const auto& item : items) {
            Chunk chunk;
            chunk.content_id = item.id;
            chunk.source_type = item.type;
            chunk.local_id = local++;
            chunk.text = std::string("texto de ") + item.id;
            chunk.section_title = "Sección";
            chunk.page_number = 3;
            chunk.angle = item.angle;
            write_chunk(*pool_, chunk);
        }
    }
    // Keeps the order of the hits, so comparing the result with a list checks the ranking as well
    // as the membership.
    std::vector<std::string> ids(const std::vector<lumora::store::VectorSearchHit>& hits) {
        std::vector<std::string> out;
        for (const auto& hit : hits) {
            out.push_back(hit.content_id);
        }
        return out;
    }
    std::shared_ptr<DbPool> pool_;
};

TEST_F(VectorSearchTest, ReturnsTheNearestChunksInOrderWithTheirFields) {
    UnifiedStore store(pool_);
    auto hits = store.vector_search(unit_vector(0), std::nullopt, 3, std::nullopt);
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_EQ(ids(*hits), (std::vector<std::string>{"/docs/a.txt", "mail-1", "/docs/b.txt"}));
    const auto& first = (*hits)[0];
    EXPECT_EQ(first.source_type, SourceType::LocalFile);
    EXPECT_EQ(first.local_id, 1);
    EXPECT_EQ(first.chunk_index, 0);
    EXPECT_EQ(first.chunk_text, "texto de /docs/a.txt");
    EXPECT_EQ(first.section_title, "Sección");
    EXPECT_EQ(first.page_number, 3);
    // cos(0.10) is about 0.995; the tolerance allows for the rounding of single-precision vectors
    // and distances.
    EXPECT_NEAR(first.similarity, std::cos(0.10), 1e-5);
    // With no floor the neighbour count equals the limit, so exactly 3 rows come back and all of
    // them pass.
    EXPECT_EQ(count_log_lines({"vec0 returned 3 rows, 3 passed similarity floor (min=None)"}), 1u);
}

TEST_F(VectorSearchTest, FiltersAndFloorsCombine) {
    UnifiedStore store(pool_);
    struct Case {
        std::optional<std::vector<SourceType>> types;
        std::size_t limit;
        std::optional<float> floor;
        std::vector<std::string> expected;
    };
    // The case with limit 2 and floor 0.3 finds five chunks above the floor and must cut them to
    // two. The last case separates an empty type list, which matches nothing, from an absent one,
    // which matches every type.
    const Case cases[] = {
        // The filter is applied inside the neighbour search: three hits of the wanted types, not three minus others.
        {std::vector{SourceType::Email}, 3, std::nullopt, {"mail-1", "mail-2", "far"}},
        {std::vector{SourceType::LocalFile, SourceType::OneNotePage}, 10, std::nullopt,
         {"/docs/a.txt", "/docs/b.txt", "page-1", "/docs/c.txt"}},
        // cos(1.0) ≈ 0.54 passes 0.5; cos(1.4) ≈ 0.17 does not.
        {std::nullopt, 10, 0.5f, {"/docs/a.txt", "mail-1", "/docs/b.txt", "msg-1", "mail-2"}},
        {std::vector{SourceType::Email}, 10, 0.3f, {"mail-1", "mail-2"}},
        {std::nullopt, 2, 0.3f, {"/docs/a.txt", "mail-1"}},
        {std::vector{SourceType::Calendar}, 10, std::nullopt, {}},
        {std::vector<SourceType>{}, 10, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto hits = store.vector_search(unit_vector(0), c.types, c.limit, c.floor);
        ASSERT_TRUE(hits) << hits.error().message();
        EXPECT_EQ(ids(*hits), c.expected);
    }
    // Limit 10 with a floor asks for 50 neighbours, but the table holds only 8. Five of them reach
    // 0.5, the fifth being mail-2 at about 0.54. Only one case uses this floor, hence one line.
    EXPECT_EQ(count_log_lines({"vec0 returned 8 rows, 5 passed similarity floor (min=Some(0.5))"}), 1u);
}

TEST_F(VectorSearchTest, TheExactScanGivesTheSameHitsAsTheIndex) {
    UnifiedStore store(pool_);
    // The sign index takes every search of this store, filtered or not, except those of a type with fewer chunks.
    UnifiedStore signs(pool_, 1);
    struct Case {
        std::optional<std::vector<SourceType>> types;
        std::size_t limit;
        std::optional<float> floor;
    };
    // Includes types without any chunk and an empty type list, so the search paths must also agree
    // on having no hits.
    const Case cases[] = {
        {std::nullopt, 3, std::nullopt},
        {std::nullopt, 10, 0.5f},
        {std::vector{SourceType::Email}, 2, std::nullopt},
        {std::vector{SourceType::Email}, 10, 0.3f},
        {std::vector{SourceType::LocalFile, SourceType::OneNotePage}, 10, std::nullopt},
        {std::vector{SourceType::Calendar}, 10, std::nullopt},
        {std::vector{SourceType::TeamsChat, SourceType::Calendar}, 10, 0.3f},
        {std::vector<SourceType>{}, 10, std::nullopt},
    };
    for (const auto& c : cases) {
        // The exact scan serves as the reference for both stores, which differ only in the second
        // constructor argument.
        auto exact = store.exact_search(unit_vector(0), c.types, c.limit, c.floor);
        ASSERT_TRUE(exact) << exact.error().message();
        for (const UnifiedStore* searched : {&store, &signs}) {
            auto hits = searched->vector_search(unit_vector(0), c.types, c.limit, c.floor);
            ASSERT_TRUE(hits) << hits.error().message();
            EXPECT_EQ(ids(*hits), ids(*exact)) << c.limit;
            // A mismatch in the ids does not end the test, so the shorter length keeps the loop
            // within both results.
            for (std::size_t i = 0; i < std::min(hits->size(), exact->size()); ++i) {
                EXPECT_FLOAT_EQ((*hits)[i].similarity, (*exact)[i].similarity);
            }
        }
    }
    // The exact scan also refuses a query with the wrong number of values, here 10 instead of 384.
    EXPECT_FALSE(store.exact_search(std::vector<float>(10, 0.1f), std::nullopt, 5, std::nullopt));
}

TEST_F(VectorSearchTest, AContentIdStoredAsBytesIsNoHit) {
    // SQLite keeps a blob as a blob even in a text column, so the row stays in place with an id
    // that is no longer text.
    run(*pool_, "UPDATE unified_embeddings SET content_id = CAST(content_id AS BLOB) WHERE content_id = 'mail-1'");
    UnifiedStore store(pool_);
    // Runs without and with a type filter. At angle 0.20 the row has a similarity of about 0.98,
    // so the floor of 0.5 is not what keeps it out.
    for (const auto& types : {std::optional<std::vector<SourceType>>(), std::optional(std::vector{SourceType::Email})}) {
        auto hits = store.vector_search(unit_vector(0), types, 10, 0.5f);
        ASSERT_TRUE(hits);
        for (const auto& hit : *hits) EXPECT_NE(hit.content_id, "mail-1");
    }
}

TEST_F(VectorSearchTest, RowsOfAnUnknownSourceTypeAreNotPassedOffAsLocalFiles) {
    run(*pool_, "UPDATE unified_embeddings SET source_type = 'Legacy' WHERE content_id = '/docs/a.txt'");
    UnifiedStore store(pool_);
    auto hits = store.vector_search(unit_vector(0), std::nullopt, 2, std::nullopt);
    ASSERT_TRUE(hits);
    // The two nearest chunks are a.txt and mail-1. The first is dropped for its type and b.txt
    // does not move up in its place, so a search may return fewer hits than its limit.
    EXPECT_EQ(ids(*hits), (std::vector<std::string>{"mail-1"}));
}

TEST_F(VectorSearchTest, DatabaseErrorsAreReported) {
    UnifiedStore store(pool_);
    // Both altered queries keep the right length, so they can only be rejected for the value they
    // contain.
    std::vector<float> not_a_number = unit_vector(0);
    not_a_number[5] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> infinite = unit_vector(0);
    infinite[0] = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::vector<float> query;
    } bad_queries[] = {
        {"too few values", std::vector<float>(10, 0.1f)},
        {"too many values", std::vector<float>(385, 0.01f)},
        {"a value that is not a number", not_a_number},
        {"an infinite value", infinite},
    };
    for (const auto& bad : bad_queries) {
        auto hits = store.vector_search(bad.query, std::nullopt, 5, std::nullopt);
        ASSERT_FALSE(hits) << bad.what;
        EXPECT_TRUE(hits.error().is(lumora::store::EmbeddingError::Database)) << bad.what;
    }
    // sqlite-vec's own maximum neighbour count.
    auto too_many = store.vector_search(unit_vector(0), std::nullopt, 5000, std::nullopt);
    // No floor is given, so 5000 is passed on as the neighbour count unchanged, and the
    // extension's own message must survive in the reported error.
    ASSERT_FALSE(too_many);
    EXPECT_NE(too_many.error().message().find("k value in knn query too large"), std::string::npos)
        << too_many.error().message();
}

}  // namespace
}  // namespace store_test
