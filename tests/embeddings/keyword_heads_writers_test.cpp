// Every writer of the chunk keyword rows notes what it changes, so the word heads follow without being dropped:
// after each writer's change the top-k ranking is the full BM25 ranking, the heads are never dropped (a writer that
// changes rows unnoted moves the write counts past the notes, and the heads are dropped), and a head no query
// touched since survives.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <random>

#include "autosync/integration_switch.h"
#include "embeddings/embedding_processor.h"
#include "files/index_clearing.h"
#include "index_fixture.h"
#include "store/embedding_rows.h"
#include "store/fts_bm25.h"
#include "store/fts_heads.h"
#include "store/fts_query.h"
#include "support/fts_segments.h"

namespace {

using namespace lumora;
using embeddings_test::scalar;

constexpr store::FtsHeadOptions heads{.min_rows = 40, .depth = 300, .max_depth = 300};
const std::vector<std::string> words = {"informe", "curso", "reunión", "presupuesto", "ventas", "cliente",
                                        "plazo",   "factura", "pedido", "garantía"};

class KeywordHeadsWritersTest : public ::testing::Test {
protected:
    // Item `content` of `type`: one or two chunks of skewed words.
    void write_item(const std::string& content, store::SourceType type, std::int64_t local_id, std::mt19937& rng) {
        std::geometric_distribution<int> skew(0.35);
        std::uniform_int_distribution<int> length(1, 40);
        std::vector<embeddings::EmbeddedChunk> chunks;
        for (std::uint64_t c = 0; c < 1 + static_cast<std::uint64_t>(local_id % 2); ++c) {
            embeddings::EmbeddedChunk chunk;
            for (int w = length(rng); w > 0; --w) {
                chunk.text +=
                    (chunk.text.empty() ? "" : " ") + words[static_cast<std::size_t>(skew(rng)) % words.size()];
            }
            if (local_id % 7 == 0) chunk.section_title = "Informe de ventas";
            chunk.chunk_index = c;
            chunk.embedding = std::vector<float>(384, 0.05F);
            chunks.push_back(std::move(chunk));
        }
        ASSERT_TRUE(embeddings::replace_item_rows(*pool_, content, type, local_id, chunks, 384));
    }

    void expect_same_ranking(const std::string& step) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        for (const char* query : {"informe curso reunión", "curso", "reunión factura"}) {
            const auto expression = store::build_fts_or_query(query);
            auto full = store::rank_by_bm25(**connection, "unified_chunks_fts", expression);
            auto top = store::rank_top_by_bm25(**connection, "unified_chunks_fts", expression, 10, heads);
            ASSERT_TRUE(full && top) << step;
            const auto expected = full->next(10);
            const auto got = top->next(10);
            ASSERT_EQ(got.size(), expected.size()) << step << ": " << query;
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].rowid, expected[i].rowid) << step << ": " << query << " place " << i;
                EXPECT_NEAR(got[i].score, expected[i].score, 1e-9 * std::abs(expected[i].score)) << step;
            }
        }
    }

    testing_support::TempDir dir_{"lumora-keyword-heads-writers"};
    std::shared_ptr<store::DbPool> pool_ = embeddings_test::open_index(dir_);
};

TEST_F(KeywordHeadsWritersTest, EachWriterKeepsTheHeadsInStep) {
    ASSERT_TRUE(pool_);
    std::mt19937 rng(11);
    const store::SourceType types[] = {store::SourceType::LocalFile, store::SourceType::Email,
                                       store::SourceType::OneDriveFile, store::SourceType::TeamsMessage};
    for (int i = 0; i < 1200; ++i) write_item("c" + std::to_string(i), types[i % 4], i, rng);
    {
        // Heads of every word queried below, and of one ("presupuesto") no later query uses: it is dropped only if
        // a writer changed rows unnoted.
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(store::rank_top_by_bm25(**connection, "unified_chunks_fts",
                                            store::build_fts_or_query("informe curso reunión factura presupuesto"),
                                            10, heads));
        ASSERT_TRUE(store::refresh_fts_heads(**connection, heads));  // as the background upkeep does
    }
    // The words that have heads now: a drop (a writer that changed rows unnoted) would lose them all.
    const std::string kept = "SELECT COUNT(*) FROM unified_chunks_head_terms WHERE scope = '' AND term IN (SELECT "
                             "term FROM first_heads)";
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute(
            "CREATE TABLE first_heads AS SELECT term FROM unified_chunks_head_terms WHERE scope = ''"));
    }
    const auto head_words = scalar(*pool_, kept);
    ASSERT_GE(head_words, 5);

    struct Step {
        const char* name;
        std::function<void()> write;
    };
    const Step steps[] = {
        {"an item's rows replaced by rows where the words weigh most",
         [&] {
             ASSERT_TRUE(embeddings::replace_item_rows(
                 *pool_, "c8", store::SourceType::LocalFile, 8,
                 {{.text = "informe informe curso", .embedding = std::vector<float>(384, 0.05F)},
                  {.text = "reunión", .chunk_index = 1, .embedding = std::vector<float>(384, 0.05F)}},
                 384));
         }},
        {"a new item", [&] { write_item("new", store::SourceType::Email, 5000, rng); }},
        {"one item deleted", [&] { ASSERT_TRUE(store::delete_content_embeddings(*pool_, "c8", "LocalFile")); }},
        {"a source type deleted", [&] { ASSERT_TRUE(autosync::remove_integration_data(*pool_, "outlook")); }},
        {"the indexed files cleared", [&] { ASSERT_TRUE(files::delete_indexed_files(*pool_)); }},
        {"every chunk cleared", [&] { ASSERT_TRUE(files::delete_all_embeddings(*pool_)); }},
    };
    // Heads dropped and built again within one refresh would pass every check below: the drops are counted.
    const std::string drops = "SELECT drops FROM unified_chunks_write_counts";
    for (const auto& step : steps) {
        const auto drops_before = scalar(*pool_, drops);
        step.write();
        if (HasFatalFailure()) return;
        // (Whether the notes are still pending here depends on the background upkeep, which may have applied
        // them already; that the heads survive every step below is what shows the writer noted its rows.)
        expect_same_ranking(step.name);
        {
            auto connection = pool_->acquire();
            ASSERT_TRUE(connection);
            ASSERT_TRUE(store::refresh_fts_heads(**connection, heads));
        }
        expect_same_ranking(step.name);
        EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM unified_chunks_changes"), 0) << step.name;
        EXPECT_EQ(scalar(*pool_, kept), head_words) << step.name;
        EXPECT_EQ(scalar(*pool_, drops), drops_before) << step.name << ": the heads were dropped";
    }
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM unified_chunks_heads"), 0);
}

}  // namespace

TEST_F(KeywordHeadsWritersTest, AnItemOfManyChunksIsFlushedToTheIndexOnceWhileHeadsExist) {
    // The pipeline writes an item's chunks in one transaction, noting each row as it writes it once heads exist:
    // the notes must not make the keyword index flush at each row (a segment a chunk, and merges after).
    ASSERT_TRUE(pool_);
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) write_item("c" + std::to_string(i), store::SourceType::LocalFile, i, rng);
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(store::rank_top_by_bm25(**connection, "unified_chunks_fts", store::build_fts_or_query("informe"),
                                            10, heads));
        ASSERT_TRUE(store::refresh_fts_heads(**connection, heads));
    }
    // Heads exist, so the writer notes its rows (the background upkeep may apply the notes at any time after).
    ASSERT_GT(scalar(*pool_, "SELECT COUNT(*) FROM unified_chunks_head_terms"), 0);
    std::vector<embeddings::EmbeddedChunk> chunks;
    for (std::uint64_t c = 0; c < 300; ++c) {
        chunks.push_back({.text = fmt::format("informe {} curso plazo {}", words[c % words.size()], c),
                          .chunk_index = c,
                          .embedding = std::vector<float>(384, 0.05F)});
    }
    for (const char* pass : {"written", "rewritten"}) {
        SCOPED_TRACE(pass);
        const auto leaves = testing_support::fts_leaves_written(*pool_, "unified_chunks_fts");
        ASSERT_TRUE(embeddings::replace_item_rows(*pool_, "big", store::SourceType::LocalFile, 9000, chunks, 384));
        EXPECT_LT(testing_support::fts_leaves_written(*pool_, "unified_chunks_fts") - leaves, 10);
    }
    expect_same_ranking("after the large item");
}
