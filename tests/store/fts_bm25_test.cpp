// The one-pass BM25 ranking against FTS5's own bm25() on the same index: the same score for every matching row,
// whether few rows match (lengths looked up) or most do (lengths read in one pass), with words found in more than
// half the rows (the IDF floor), repeated query words, stemmed and accented forms and words in the second column.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <random>

#include "store/fts_best_walk.h"
#include "store/fts_bm25.h"
#include "store/fts_query.h"
#include "store_fixture.h"

namespace {

using namespace store_test;

class FtsBm25Test : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_schema();
        ASSERT_TRUE(pool_);
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto& c = **connection;
        auto transaction = c.begin_immediate();
        ASSERT_TRUE(transaction);
        // Words of a skewed law, texts of 1 to 80 words, a title on every seventh row.
        const std::vector<std::string> words = {"informe", "curso", "2024", "reunión", "presupuesto", "ventas",
                                                "cliente", "proyecto", "equipo", "factura", "contrato", "plazo"};
        std::mt19937 rng(17);
        std::geometric_distribution<int> skew(0.35);
        std::uniform_int_distribution<int> length(1, 80);
        for (int i = 1; i <= 1500; ++i) {
            std::string text;
            for (int w = length(rng); w > 0; --w) {
                text += (text.empty() ? "" : " ") + words[static_cast<std::size_t>(skew(rng)) % words.size()];
            }
            std::optional<std::string> title;
            if (i % 7 == 0) title = "Informes del curso";
            ASSERT_TRUE(c.execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type, "
                                  "section_title) VALUES (?, ?, 'c', ?, ?)",
                                  {std::int64_t(i), text, std::string(i % 5 == 0 ? "Email" : "LocalFile"), title}));
        }
        // Rows removed after being indexed are gone from both rankings.
        ASSERT_TRUE(c.execute("DELETE FROM unified_chunks_fts WHERE rowid % 97 = 0"));
        ASSERT_TRUE(transaction->commit());
    }

    // FTS5's own scores of every matching row.
    std::map<std::int64_t, double> reference(const std::string& expression) {
        std::map<std::int64_t, double> scores;
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        auto rows = (*connection)->fetch_all("SELECT rowid, bm25(unified_chunks_fts) FROM unified_chunks_fts WHERE "
                                             "unified_chunks_fts MATCH ?",
                                             {expression});
        EXPECT_TRUE(rows) << expression;
        for (const auto& row : *rows) scores[std::get<std::int64_t>(row.at(0))] = std::get<double>(row.at(1));
        return scores;
    }

    std::shared_ptr<DbPool> pool_;
};

TEST_F(FtsBm25Test, ScoresEqualFts5Bm25ForEveryMatchingRow) {
    const char* queries[] = {
        "informe",                      // in most rows: every length read in one pass, IDF at its floor
        "informe curso",                // two common words
        "contrato",                     // rare: lengths looked up
        "plazo factura informe",        // rare and common
        "informes del curso",           // stems, and words in the title column
        "Reunion",                      // accent and case folded as the index does
        "ventas ventas",                // a repeated word counts twice, as in bm25()
        "inexistente",                  // no match
    };
    for (const char* query : queries) {
        const std::string expression = lumora::store::build_fts_or_query(query);
        const auto expected = reference(expression);
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto ranking = lumora::store::rank_by_bm25(**connection, "unified_chunks_fts", expression);
        ASSERT_TRUE(ranking) << query << ": " << ranking.error().message();
        ASSERT_EQ(ranking->size(), expected.size()) << query;
        // Handed out best first, in batches of uneven size.
        std::vector<lumora::store::Bm25Row> all;
        for (std::size_t batch = 1;; batch += 7) {
            auto rows = ranking->next(batch);
            if (rows.empty()) break;
            all.insert(all.end(), rows.begin(), rows.end());
        }
        ASSERT_EQ(all.size(), expected.size()) << query;
        for (std::size_t i = 0; i < all.size(); ++i) {
            ASSERT_TRUE(expected.contains(all[i].rowid)) << query;
            EXPECT_NEAR(all[i].score, expected.at(all[i].rowid), 1e-9 * std::abs(expected.at(all[i].rowid)))
                << query << " row " << all[i].rowid;
            if (i > 0) EXPECT_LE(all[i - 1].score, all[i].score) << query;
        }
    }
}

// The pass that keeps only the best rows hands out the full ranking's first rows, scores and ties (many rows share
// a text, so a score) included, of every type or of one, however deep it is asked to go afterwards.
TEST_F(FtsBm25Test, BestRowsAreTheFullRankingsFirstOnes) {
    const char* queries[] = {"informe", "informe curso", "contrato", "plazo factura informe", "informes del curso",
                             "ventas ventas", "informe curso 2024 reunión presupuesto ventas cliente proyecto",
                             "plazo contrato factura equipo proyecto cliente ventas presupuesto",
                             "\"informe curso\" plazo", "inexistente"};
    const std::vector<std::string> email = {"Email"};
    // The mails' rows as a caller may list them: with rows of other types among them, and some removed since.
    lumora::store::BestPassHints listed;
    listed.rows_of_types = [](lumora::store::Connection&, std::span<const std::string>) {
        std::vector<std::int64_t> rows;
        for (std::int64_t i = 1; i <= 1500; ++i) {
            if (i % 5 == 0 || i % 3 == 0) rows.push_back(i);
        }
        return core::Result<std::optional<std::vector<std::int64_t>>>(std::move(rows));
    };
    struct Way {
        std::span<const std::string> types;
        lumora::store::BestPassHints hints;
        const char* name;
    };
    // Each phrase walked on its own (the default), and the one pass over the union's match.
    lumora::store::BestPassHints union_pass;
    union_pass.walk_phrases = false;
    lumora::store::BestPassHints listed_union_pass = listed;
    listed_union_pass.walk_phrases = false;
    const Way ways[] = {{{}, {}, "every type"},
                        {email, {}, "Email"},
                        {email, listed, "Email, rows listed"},
                        {{}, union_pass, "every type, union's pass"},
                        {email, listed_union_pass, "Email, rows listed, union's pass"}};
    for (const char* query : queries) {
        const std::string expression = lumora::store::build_fts_or_query(query);
        for (const auto& [types, hints, name] : ways) {
            for (const std::size_t count : {1, 10, 37, 5000}) {
                const std::string what = fmt::format("{} ({} rows, {})", query, count, name);
                auto connection = pool_->acquire();
                ASSERT_TRUE(connection);
                auto full = lumora::store::rank_by_bm25(**connection, "unified_chunks_fts", expression, types);
                ASSERT_TRUE(full) << what;
                auto best = lumora::store::rank_best_by_bm25(**connection, "unified_chunks_fts", expression, count,
                                                             types, hints);
                ASSERT_TRUE(best) << what << ": " << best.error().message();
                // Handed out in batches that go past the rows kept, into the deeper ranking.
                for (std::size_t batch = 3; batch < count + 80; batch += batch) {
                    const auto want = full->next(batch);
                    const auto got = best->next(batch);
                    ASSERT_EQ(got.size(), want.size()) << what;
                    for (std::size_t i = 0; i < want.size(); ++i) {
                        EXPECT_EQ(got[i].rowid, want[i].rowid) << what << " at " << i;
                        EXPECT_EQ(got[i].score, want[i].score) << what << " at " << i;
                    }
                    if (want.empty()) break;
                }
            }
        }
    }
}

// The walk's tables of the rows met, indexed by row id or one slot per row met (each chosen on its own where it
// takes less memory), give the full ranking's first rows and scores for common words and rare ones alike.
TEST_F(FtsBm25Test, TheWalksTwoLayoutsRankTheSame) {
    using lumora::store::detail::RowTables;
    const char* queries[] = {"informe", "contrato", "plazo factura informe", "informes del curso",
                             "informe curso 2024 reunión presupuesto ventas cliente proyecto"};
    const std::vector<std::string> email = {"Email"};
    std::vector<std::int64_t> listed;
    for (std::int64_t i = 5; i <= 1500; i += 5) listed.push_back(i);
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    auto& c = **connection;
    ASSERT_TRUE(lumora::store::detail::register_fts_functions(c.handle()));
    for (const char* query : queries) {
        const std::string expression = lumora::store::build_fts_or_query(query);
        for (const auto types : {std::span<const std::string>(), std::span<const std::string>(email)}) {
            for (const auto tables : {RowTables::ByRowId, RowTables::PerRowMet}) {
                for (const std::size_t count : {1, 10, 37}) {
                    const std::string what = fmt::format("{} ({} rows, {} types, layout {})", query, count,
                                                         types.size(), static_cast<int>(tables));
                    auto full = lumora::store::rank_by_bm25(c, "unified_chunks_fts", expression, types);
                    ASSERT_TRUE(full) << what;
                    const auto want = full->next(count);
                    auto read = c.begin_read();
                    ASSERT_TRUE(read) << what;
                    lumora::store::detail::BestWalkRequest request;
                    request.table = "unified_chunks_fts";
                    request.expression = expression;
                    request.count = count;
                    request.types = types;
                    request.distinct_words = true;
                    request.typed_rows = types.empty() ? nullptr : &listed;
                    request.tables = tables;
                    auto walked = lumora::store::detail::walk_best_rows(c, request);
                    ASSERT_TRUE(walked) << what << ": " << walked.error().message();
                    ASSERT_TRUE(walked->has_value()) << what;
                    const auto& got = **walked;
                    ASSERT_EQ(got.size(), want.size()) << what;
                    for (std::size_t i = 0; i < want.size(); ++i) {
                        EXPECT_EQ(got[i].rowid, want[i].rowid) << what << " at " << i;
                        EXPECT_EQ(-got[i].score, want[i].score) << what << " at " << i;
                    }
                }
            }
        }
    }
}

// Row ids far apart (a row at five billion among 1,500) leave the walk's row table mostly empty: the best rows
// then come from the pass over the union's match, the same as the full ranking's.
TEST_F(FtsBm25Test, RowIdsFarApartRankTheSame) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)
                    ->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES "
                              "(5000000000, 'plazo contrato plazo informe', 'c', 'Email')"));
    const std::vector<std::string> email = {"Email"};
    for (const char* query : {"plazo contrato", "informe curso 2024 reunión presupuesto ventas cliente proyecto"}) {
        const std::string expression = lumora::store::build_fts_or_query(query);
        for (const auto types : {std::span<const std::string>(), std::span<const std::string>(email)}) {
            auto full = lumora::store::rank_by_bm25(**connection, "unified_chunks_fts", expression, types);
            auto best = lumora::store::rank_best_by_bm25(**connection, "unified_chunks_fts", expression, 10, types);
            ASSERT_TRUE(full && best) << query;
            const auto want = full->next(10);
            const auto got = best->next(10);
            ASSERT_EQ(got.size(), want.size()) << query;
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].rowid, want[i].rowid) << query << " at " << i;
                EXPECT_EQ(got[i].score, want[i].score) << query << " at " << i;
            }
        }
    }
}

// The walk keeps a byte per row for each phrase's count and each column's furthest position: a row holding a word
// more than 255 times hands the query to the pass over the union's match, and a row whose words lie past position
// 255 is still ranked at its own length. Both the same as the full ranking.
TEST_F(FtsBm25Test, RowsPastTheWalksByteSizedCountsRankTheSame) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    std::string repeated;
    for (int i = 0; i < 300; ++i) repeated += "plazo ";
    std::string long_row;
    for (int i = 0; i < 400; ++i) long_row += fmt::format("relleno{} ", i % 7);
    for (const auto& [id, text] : {std::pair{std::int64_t(1501), repeated + "contrato"},
                                   std::pair{std::int64_t(1502), long_row + "plazo contrato informe curso"}}) {
        ASSERT_TRUE((*connection)
                        ->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES "
                                  "(?, ?, 'c', 'Email')",
                                  {id, text}));
    }
    const std::vector<std::string> email = {"Email"};
    for (const char* query : {"plazo contrato", "informe curso", "curso relleno3",
                              "informe curso 2024 reunión presupuesto ventas cliente proyecto"}) {
        const std::string expression = lumora::store::build_fts_or_query(query);
        for (const auto types : {std::span<const std::string>(), std::span<const std::string>(email)}) {
            for (const std::size_t count : {1, 10, 400}) {
                auto full = lumora::store::rank_by_bm25(**connection, "unified_chunks_fts", expression, types);
                auto best = lumora::store::rank_best_by_bm25(**connection, "unified_chunks_fts", expression, count,
                                                             types);
                ASSERT_TRUE(full && best) << query;
                const auto want = full->next(count);
                const auto got = best->next(count);
                ASSERT_EQ(got.size(), want.size()) << query;
                for (std::size_t i = 0; i < want.size(); ++i) {
                    EXPECT_EQ(got[i].rowid, want[i].rowid) << query << " at " << i;
                    EXPECT_EQ(got[i].score, want[i].score) << query << " at " << i;
                }
            }
        }
    }
}

TEST_F(FtsBm25Test, RefusesATableNameThatIsNotAnIdentifierAndABadExpression) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(lumora::store::rank_by_bm25(**connection, "unified_chunks_fts; DROP TABLE x", "informe"));
    EXPECT_FALSE(lumora::store::rank_by_bm25(**connection, "unified_chunks_fts", "informe AND"));
    EXPECT_FALSE(lumora::store::rank_best_by_bm25(**connection, "unified_chunks_fts; DROP TABLE x", "informe", 10));
    EXPECT_FALSE(lumora::store::rank_best_by_bm25(**connection, "unified_chunks_fts", "informe AND", 10));
    // The connection still works afterwards.
    EXPECT_TRUE(lumora::store::rank_by_bm25(**connection, "unified_chunks_fts", "informe"));
}

}  // namespace
