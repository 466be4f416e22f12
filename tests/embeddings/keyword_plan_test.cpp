// The keyword half on a large index: words found in most chunks stop driving the match, the rare ones rank by BM25
// first, and a query of common words only still finds chunks. Also: the item writer keeps the sign index in step.
#include <gtest/gtest.h>

#include <algorithm>

#include "embeddings/embedding_processor.h"
#include "index_fixture.h"
#include "search/keyword_plan.h"
#include "search/retrieval_stage.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"

namespace {

using namespace lumora;
using embeddings_test::scalar;

// 1,500 chunks: "comun" in all, "frecuente" in 1,200, "medio" in 60, "raro" in 5 (the first five).
class KeywordPlanTest : public ::testing::Test {
protected:
    void fill(int chunks) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto& c = **connection;
        auto transaction = c.begin_immediate();
        ASSERT_TRUE(transaction);
        const auto blob = store::vector_to_blob(std::vector<float>(384, 0.05F));
        for (int i = 0; i < chunks; ++i) {
            std::string text = "comun texto";
            if (i < 1200) text += " frecuente";
            if (i < 60) text += " medio";
            if (i < 5) text += " raro raro";
            const std::string content = "c" + std::to_string(i);
            auto row = c.execute("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, "
                                 "chunk_text, vector) VALUES (?, 'LocalFile', ?, 0, ?, ?)",
                                 {content, std::int64_t(i), text, blob});
            ASSERT_TRUE(row);
            ASSERT_TRUE(c.execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES "
                                  "(?, ?, ?, 'LocalFile')",
                                  {row->last_insert_rowid, text, content}));
        }
        ASSERT_TRUE(transaction->commit());
    }
    search::KeywordPlan plan(std::string_view query) {
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        auto planned = search::plan_keyword_query(**connection, query);
        EXPECT_TRUE(planned) << planned.error().message();
        return planned.value_or(search::KeywordPlan{});
    }

    testing_support::TempDir dir_{"lumora-keyword-plan"};
    std::shared_ptr<store::DbPool> pool_ = embeddings_test::open_index(dir_);
};

TEST_F(KeywordPlanTest, CommonWordsStopDrivingTheMatch) {
    fill(1500);
    EXPECT_EQ(search::common_word_threshold(1500), search::common_word_min_rows);
    EXPECT_EQ(search::common_word_threshold(1'000'000), 20'000);
    struct Case {
        const char* query;
        const char* driving;
        const char* common;
    };
    const Case cases[] = {
        {"raro", "raro", ""},
        {"Raro comun", "Raro", "comun"},
        {"medio, raro y frecuente", "medio OR raro", "frecuente"},
        {"comun frecuente", "", "comun OR frecuente"},
        {"el de la para", "", ""},
    };
    for (const auto& c : cases) {
        const auto planned = plan(c.query);
        EXPECT_EQ(planned.driving, c.driving) << c.query;
        EXPECT_EQ(planned.common, c.common) << c.query;
    }
}

TEST_F(KeywordPlanTest, NoWordIsCommonInASmallIndex) {
    fill(40);
    const auto planned = plan("comun raro");
    EXPECT_EQ(planned.driving, "comun OR raro");
    EXPECT_EQ(planned.common, "");
}

TEST_F(KeywordPlanTest, RareWordsRankFirstAndCommonOnesStillFindChunks) {
    fill(1500);
    struct Case {
        const char* query;
        std::size_t limit;
        std::size_t expected;
        std::size_t rare_first;  // leading hits that hold "raro"
    };
    const Case cases[] = {
        {"raro comun", 10, 10, 5},  // the five rare chunks, then chunks of the common word
        {"raro", 10, 5, 5},
        {"comun", 10, 10, 0},  // only common words: still ten chunks, as before
        {"comun frecuente", 7, 7, 0},
        {"el de la", 10, 0, 0},
    };
    for (const auto& c : cases) {
        auto hits = search::keyword_search(*pool_, c.query, std::nullopt, c.limit);
        ASSERT_TRUE(hits) << c.query << ": " << hits.error().message();
        EXPECT_EQ(hits->size(), c.expected) << c.query;
        for (std::size_t i = 0; i < hits->size(); ++i) {
            const bool rare = (*hits)[i].chunk_text.find("raro") != std::string::npos;
            EXPECT_EQ(rare, i < c.rare_first) << c.query << " hit " << i;
        }
        // Best first.
        EXPECT_TRUE(std::ranges::is_sorted(*hits, std::greater<>{}, &search::RankedChunk::score)) << c.query;
    }
    // A type filter applies to both passes.
    auto email = search::keyword_search(*pool_, "raro comun", std::vector<store::SourceType>{store::SourceType::Email},
                                        10);
    ASSERT_TRUE(email);
    EXPECT_TRUE(email->empty());
}

TEST(ItemWriter, KeepsTheSignIndexInStepWhenAnItemIsReplaced) {
    testing_support::TempDir dir("lumora-sign-writer");
    auto pool = embeddings_test::open_index(dir);
    ASSERT_TRUE(pool);
    auto chunks = [](int count, float base) {
        std::vector<embeddings::EmbeddedChunk> out;
        for (int i = 0; i < count; ++i) {
            embeddings::Vector v(384, -0.05F);
            v[static_cast<std::size_t>(i)] = base;
            out.push_back({"texto " + std::to_string(i), std::nullopt, std::nullopt, std::uint64_t(i), 0, 1,
                           embeddings::l2_normalize(v)});
        }
        return out;
    };
    auto ids = [&](const char* sql) {
        auto connection = pool->acquire();
        auto rows = (*connection)->fetch_all(sql);
        std::vector<std::int64_t> out;
        for (const auto& row : *rows) out.push_back(std::get<std::int64_t>(row.at(0)));
        return out;
    };
    auto sign_ids = [&] {
        auto connection = pool->acquire();
        auto scan = store::nearest_by_signs(**connection, std::vector<float>(384, 1.0F), std::nullopt, 1000);
        std::vector<std::int64_t> out;
        for (const auto& n : scan->nearest) out.push_back(n.id);
        std::ranges::sort(out);
        return out;
    };
    ASSERT_TRUE(embeddings::replace_item_rows(*pool, "doc", store::SourceType::LocalFile, 1, chunks(4, 0.9F), 384));
    ASSERT_TRUE(embeddings::replace_item_rows(*pool, "mail", store::SourceType::Email, 2, chunks(2, 0.5F), 384));
    EXPECT_EQ(sign_ids(), ids("SELECT embedding_id FROM unified_vec_embeddings ORDER BY embedding_id"));
    // Replaced by fewer chunks: the old entries go, the new ones come, in the same transaction.
    ASSERT_TRUE(embeddings::replace_item_rows(*pool, "doc", store::SourceType::LocalFile, 1, chunks(2, 0.7F), 384));
    const auto vectors = ids("SELECT embedding_id FROM unified_vec_embeddings ORDER BY embedding_id");
    EXPECT_EQ(vectors.size(), 4u);
    EXPECT_EQ(sign_ids(), vectors);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_embeddings"), 4);
}

}  // namespace
