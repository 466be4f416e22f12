// The keyword half ranks every matching chunk by BM25, common words included: its order is FTS5's own bm25() order
// over the whole index, whichever chunks are newest. Also: the item writer keeps the sign index in step.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "embeddings/embedding_processor.h"
#include "index_fixture.h"
#include "search/retrieval_stage.h"
#include "store/fts_heads.h"
#include "store/fts_query.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"

namespace {

using namespace lumora;
using embeddings_test::scalar;

// 1,500 chunks: "comun" in all, "frecuente" in 1,200, "medio" in 60, "raro" in 5 (the first five).
class KeywordRankingTest : public ::testing::Test {
protected:
    void fill(int chunks) {
        fill(chunks, [](int i) {
            std::string text = "comun texto";
            if (i < 1200) text += " frecuente";
            if (i < 60) text += " medio";
            if (i < 5) text += " raro raro";
            return std::pair<std::string, std::string>{text, "LocalFile"};
        });
    }
    // Chunk i (content "c{i}") with the text and type `chunk(i)` gives.
    void fill(int chunks, const std::function<std::pair<std::string, std::string>(int)>& chunk) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto& c = **connection;
        auto transaction = c.begin_immediate();
        ASSERT_TRUE(transaction);
        const auto blob = store::vector_to_blob(std::vector<float>(384, 0.05F));
        for (int i = 0; i < chunks; ++i) {
            const auto [text, type] = chunk(i);
            const std::string content = "c" + std::to_string(i);
            auto row = c.execute("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, "
                                 "chunk_text, vector) VALUES (?, ?, ?, 0, ?, ?)",
                                 {content, type, std::int64_t(i), text, blob});
            ASSERT_TRUE(row);
            ASSERT_TRUE(c.execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES "
                                  "(?, ?, ?, ?)",
                                  {row->last_insert_rowid, text, content, type}));
        }
        ASSERT_TRUE(transaction->commit());
    }
    testing_support::TempDir dir_{"lumora-keyword-ranking"};
    std::shared_ptr<store::DbPool> pool_ = embeddings_test::open_index(dir_);
};

// 3,000 chunks of common words whose best matches for them are the oldest ones: short chunks that repeat the
// words; a few chunks of another type far down the order.
TEST_F(KeywordRankingTest, TheOrderIsBm25sOverTheWholeIndex) {
    const std::vector<std::string> filler = {"texto", "nota", "resumen", "semana", "datos", "equipo"};
    fill(3000, [&](int i) {
        std::string text;
        if (i < 12) {
            text = i % 2 ? "informe informe curso" : "curso 2024 informe informe";
        } else {
            text = "informe";
            if (i % 3 == 0) text += " curso";
            if (i % 5 == 0) text += " 2024";
            for (int w = 0; w < 4 + i % 40; ++w) text += " " + filler[static_cast<std::size_t>(i + w) % filler.size()];
        }
        return std::pair<std::string, std::string>{text, i % 1000 == 999 ? "Email" : "LocalFile"};
    });
    // FTS5's bm25() over every match, ties by row id.
    auto reference = [&](const std::string& query, const std::string& type_filter, std::size_t limit) {
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        auto rows = (*connection)->fetch_all(
            "SELECT e.content_id FROM unified_chunks_fts f JOIN unified_embeddings e ON e.id = f.rowid WHERE "
            "unified_chunks_fts MATCH ? AND e.source_type GLOB ? ORDER BY bm25(unified_chunks_fts), f.rowid LIMIT ?",
            {store::build_fts_or_query(query), type_filter, std::int64_t(limit)});
        EXPECT_TRUE(rows);
        std::vector<std::string> out;
        for (const auto& row : *rows) out.push_back(std::get<std::string>(row.at(0)));
        return out;
    };
    struct Case {
        const char* query;
        std::optional<std::vector<store::SourceType>> types;
        std::size_t limit;
    };
    const Case cases[] = {
        {"informe", std::nullopt, 10},
        {"informe curso", std::nullopt, 20},
        {"2024 curso informe", std::nullopt, 15},
        {"resumen informe", std::nullopt, 10},
        {"informe", std::vector<store::SourceType>{store::SourceType::Email}, 10},  // three chunks, far down
    };
    for (const auto& c : cases) {
        auto hits = search::keyword_search(*pool_, c.query, c.types, c.limit);
        ASSERT_TRUE(hits) << c.query << ": " << hits.error().message();
        std::vector<std::string> found;
        for (const auto& hit : *hits) found.push_back(hit.content_id);
        EXPECT_EQ(found, reference(c.query, c.types ? "Email" : "*", c.limit)) << c.query;
    }
    // The oldest chunks, the best matches, lead.
    auto best = search::keyword_search(*pool_, "informe curso", std::nullopt, 12);
    ASSERT_TRUE(best);
    for (const auto& hit : *best) EXPECT_LT(std::stoi(hit.content_id.substr(1)), 12) << hit.content_id;
}

TEST_F(KeywordRankingTest, RareWordsRankFirstAndCommonOnesStillFindChunks) {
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
    // A type filter applies.
    auto email = search::keyword_search(*pool_, "raro comun", std::vector<store::SourceType>{store::SourceType::Email},
                                        10);
    ASSERT_TRUE(email);
    EXPECT_TRUE(email->empty());
}

// With heads built for the common words, a search limited to a type holding a tenth of the rows, to a type with no
// rows, or to both, is the first rows of bm25()'s order over the matches of that type.
TEST_F(KeywordRankingTest, ATypedSearchIsTheBm25OrderOfThatType) {
    const char* words[] = {"informe", "curso", "reunión", "presupuesto", "ventas", "cliente", "proyecto", "plazo"};
    std::mt19937 rng(29);
    std::geometric_distribution<int> skew(0.35);
    std::uniform_int_distribution<int> length(3, 40);
    fill(6000, [&](int i) {
        std::string text;
        for (int w = length(rng); w > 0; --w) text += std::string(text.empty() ? "" : " ") + words[skew(rng) % 8];
        return std::pair<std::string, std::string>{text, i % 10 == 4 ? "OneNotePage" : "LocalFile"};
    });
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        // Shallow heads, as the background upkeep builds them, so that the type's rows reach past them.
        ASSERT_TRUE(store::refresh_fts_heads(**connection, store::FtsHeadOptions{.min_rows = 1000, .depth = 128}));
    }
    ASSERT_GT(scalar(*pool_, "SELECT COUNT(*) FROM unified_chunks_head_terms WHERE scope = 'OneNotePage'"), 0);
    using store::SourceType;
    struct Case {
        const char* query;
        std::vector<SourceType> types;
        std::size_t limit;
    };
    const Case cases[] = {
        {"informe", {SourceType::OneNotePage}, 10},
        {"curso reunión", {SourceType::OneNotePage}, 30},
        {"plazo proyecto ventas", {SourceType::OneNotePage}, 10},
        {"informe curso", {SourceType::Calendar}, 10},
        {"informe curso", {SourceType::Calendar, SourceType::OneNotePage}, 20},
        {"inexistente", {SourceType::OneNotePage}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> names;
        for (const auto type : c.types) names.push_back(fmt::format("'{}'", store::source_type_name(type)));
        auto rows = pool_->acquire().value()->fetch_all(
            fmt::format("SELECT e.content_id, bm25(unified_chunks_fts) FROM unified_chunks_fts f JOIN "
                        "unified_embeddings e ON e.id = f.rowid WHERE unified_chunks_fts MATCH ? AND e.source_type IN "
                        "({}) ORDER BY bm25(unified_chunks_fts), f.rowid",
                        fmt::join(names, ",")),
            {store::build_fts_or_query(c.query)});
        ASSERT_TRUE(rows) << rows.error().message();
        std::vector<std::string> expected;
        std::map<std::string, double> score_of;
        for (const auto& row : *rows) {
            const auto id = std::get<std::string>(row.at(0));
            score_of[id] = std::get<double>(row.at(1));
            if (expected.size() < c.limit) expected.push_back(id);
        }
        auto hits = search::keyword_search(*pool_, c.query, c.types, c.limit);
        ASSERT_TRUE(hits) << hits.error().message();
        ASSERT_EQ(hits->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // A chunk of the same score may take the place of another.
            const auto& id = (*hits)[i].content_id;
            ASSERT_TRUE(score_of.contains(id)) << "place " << i << ": " << id;
            EXPECT_NEAR(score_of[id], score_of[expected[i]], 1e-9) << "place " << i << ": " << id;
        }
    }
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
