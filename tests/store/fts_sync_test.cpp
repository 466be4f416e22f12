// A source type's keyword rows brought to its chunk rows in batches: only the rows that differ are rewritten and
// noted (the word heads stay), other types are left alone, and another writer gets the write lock between batches.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <random>

#include "store/connection.h"
#include "store/fts_bm25.h"
#include "store/fts_heads.h"
#include "store/fts_query.h"
#include "store_fixture.h"

namespace fts_sync_test {
namespace {

using namespace store_test;
using lumora::store::Connection;
using lumora::store::FtsHeadOptions;
using lumora::store::FtsRowChange;
using lumora::store::note_fts_rows;

constexpr FtsHeadOptions small_heads{.min_rows = 60, .depth = 16, .max_depth = 1 << 12};
const std::vector<std::string> words = {"informe", "curso", "reunión", "presupuesto", "ventas", "cliente",
                                        "proyecto", "equipo", "factura", "contrato"};

class FtsSyncTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_schema();
        ASSERT_TRUE(pool_);
        // The heads' first build is this fixture's round of small heads: the program's own upkeep (default sizes, no
        // word of these rows common there) is held meanwhile, and whatever it looked at before counts as not looked.
        {
            const auto hold = hold_upkeep(*pool_);
            ASSERT_TRUE(hold);
            run(*pool_, "UPDATE unified_chunks_heads_state SET scanned = NULL");
            // Chunks with their keyword rows, a fifth of them files and the rest mails, before any head exists.
            write_rows();
            upkeep();
        }
        ASSERT_GT(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms"), 0);
    }

    void write_rows() {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_TRUE(transaction);
        std::mt19937 rng(5);
        std::geometric_distribution<int> skew(0.3);
        for (int i = 1; i <= rows; ++i) {
            std::string text;
            for (int w = 1 + i % 30; w > 0; --w) text += (text.empty() ? "" : " ") + words[skew(rng) % words.size()];
            const char* type = i % 5 == 0 ? "LocalFile" : "Email";
            const std::optional<std::string> title =
                i % 7 == 0 ? std::optional<std::string>("Informe de ventas") : std::nullopt;
            ASSERT_TRUE((*connection)->execute(
                "INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, chunk_text, "
                "section_title, vector) VALUES (?, ?, ?, ?, 0, ?, ?, zeroblob(16))",
                {std::int64_t(i), fmt::format("m{}", i), type, std::int64_t(i), text, title}));
            ASSERT_TRUE((*connection)->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, "
                                               "source_type, section_title) VALUES (?, ?, ?, ?, ?)",
                                               {std::int64_t(i), text, fmt::format("m{}", i), type, title}));
        }
        ASSERT_TRUE(transaction->commit());
    }

    void upkeep() {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(lumora::store::refresh_fts_heads(**connection, small_heads));
    }

    // A noted change, as the program's writers make them.
    void noted(const std::string& sql, const std::vector<std::int64_t>& ids) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(note_fts_rows(**connection, ids, FtsRowChange::Removed));
        ASSERT_TRUE((*connection)->execute(sql)) << sql;
        ASSERT_TRUE(note_fts_rows(**connection, ids, FtsRowChange::Written));
        ASSERT_TRUE(transaction->commit());
    }

    // Every keyword row of `type` holds its chunk's columns, and every chunk of `type` has one.
    void expect_in_step(const char* type) {
        EXPECT_EQ(count_of(fmt::format("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = '{}'", type)),
                  count_of(fmt::format("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = '{}'", type)));
        EXPECT_EQ(count_of(fmt::format(
                      "SELECT COUNT(*) FROM unified_embeddings e JOIN unified_chunks_fts f ON f.rowid = e.id WHERE "
                      "e.source_type = '{}' AND f.chunk_text IS e.chunk_text AND f.content_id IS e.content_id AND "
                      "f.source_type IS e.source_type AND f.section_title IS e.section_title",
                      type)),
                  count_of(fmt::format("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = '{}'", type)));
    }

    void expect_ranked_as_the_full_pass(const std::string& query) {
        const auto expression = lumora::store::build_fts_or_query(query);
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto full = lumora::store::rank_by_bm25(**connection, "unified_chunks_fts", expression);
        auto top = lumora::store::rank_top_by_bm25(**connection, "unified_chunks_fts", expression, 10, small_heads);
        ASSERT_TRUE(full && top);
        const auto expected = full->next(10);
        const auto got = top->next(10);
        ASSERT_EQ(got.size(), expected.size()) << query;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].rowid, expected[i].rowid) << query << " " << i;
    }

    std::int64_t count_of(std::string_view sql) { return scalar(*pool_, sql); }
    std::vector<std::int64_t> ids_of(std::string_view where) {
        std::vector<std::int64_t> ids;
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        auto found = (*connection)->fetch_all(fmt::format("SELECT rowid AS id FROM unified_chunks_fts WHERE {}", where));
        EXPECT_TRUE(found);
        for (const auto& row : *found) ids.push_back(*row.get<std::int64_t>("id"));
        return ids;
    }
    std::int64_t drops() { return count_of("SELECT drops FROM unified_chunks_write_counts"); }

    static constexpr int rows = 3000;
    std::shared_ptr<DbPool> pool_;
};

TEST_F(FtsSyncTest, RowsInStepAreLeftAsTheyAreAndTheHeadsKept) {
    const auto before = drops();
    const auto heads = count_of("SELECT COUNT(*) FROM unified_chunks_head_terms");
    const auto files_before = count_of("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'LocalFile'");
    auto count = lumora::store::sync_fts_rows_of_type(*pool_, "Email", {.batch = 100});
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, rows - rows / 5);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_changes"), 0);  // nothing rewritten, nothing noted
    upkeep();
    EXPECT_EQ(drops(), before);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms"), heads);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'LocalFile'"), files_before);
    expect_in_step("Email");
}

TEST_F(FtsSyncTest, RowsThatDifferAreRewrittenAndNotedSoTheHeadsFollow) {
    // Keyword rows missing, with an old text, with another type's columns at a mail chunk's id, and one left by a
    // chunk that is gone; each made by a noted writer, so the heads are still trusted.
    noted("DELETE FROM unified_chunks_fts WHERE rowid BETWEEN 100 AND 400 AND source_type = 'Email'",
          ids_of("rowid BETWEEN 100 AND 400 AND source_type = 'Email'"));
    noted("UPDATE unified_chunks_fts SET chunk_text = 'informe informe informe' WHERE rowid BETWEEN 1000 AND 1100",
          ids_of("rowid BETWEEN 1000 AND 1100"));
    noted("UPDATE unified_chunks_fts SET source_type = 'OneNotePage' WHERE rowid = 2001", {2001});
    noted("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (9000, 'informe "
          "curso', 'gone', 'Email')",
          {9000});
    upkeep();
    const auto before = drops();
    auto count = lumora::store::sync_fts_rows_of_type(*pool_, "Email", {.batch = 128});
    ASSERT_TRUE(count) << count.error().message();
    expect_in_step("Email");
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_fts WHERE rowid = 9000"), 0);
    for (const char* query : {"informe", "informe curso", "reunión factura ventas"}) {
        expect_ranked_as_the_full_pass(query);
    }
    upkeep();
    EXPECT_EQ(drops(), before);
    for (const char* query : {"informe", "informe curso", "reunión factura ventas"}) {
        expect_ranked_as_the_full_pass(query);
    }
}

TEST_F(FtsSyncTest, AnotherWriterGetsTheWriteLockBetweenBatches) {
    // Every mail keyword row missing: the whole type is written again, 64 rows a transaction. Between two batches
    // a writer that does not wait at all for the lock writes a new mail chunk and its keyword row. The keyword
    // heads' background upkeep, woken by the notes, is the program's other writer: held throughout.
    const auto hold = hold_upkeep(*pool_);
    ASSERT_TRUE(hold);
    noted("DELETE FROM unified_chunks_fts WHERE source_type = 'Email'", ids_of("source_type = 'Email'"));
    upkeep();
    const auto before = drops();
    int batches = 0;
    bool wrote = false;
    std::int64_t last_id = 0;
    auto count = lumora::store::sync_fts_rows_of_type(
        *pool_, "Email", {.batch = 64, .after_batch = [&](std::int64_t through) {
                              last_id = through;
                              if (++batches != 10) return;
                              auto writer = Connection::open(db_file(), std::chrono::milliseconds(0));
                              ASSERT_TRUE(writer);
                              auto transaction = (*writer)->begin_immediate();
                              ASSERT_TRUE(transaction) << transaction.error().message();
                              ASSERT_TRUE((*writer)->execute(
                                  "INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, "
                                  "chunk_text, vector) VALUES (5000, 'beside', 'Email', 5000, 0, 'informe curso', "
                                  "zeroblob(16))"));
                              ASSERT_TRUE((*writer)->execute(
                                  "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) "
                                  "VALUES (5000, 'informe curso', 'beside', 'Email')"));
                              const std::int64_t id = 5000;
                              ASSERT_TRUE(note_fts_rows(**writer, std::span(&id, 1), FtsRowChange::Written));
                              ASSERT_TRUE(transaction->commit());
                              wrote = true;
                          }});
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_TRUE(wrote);
    EXPECT_GT(batches, 30);  // the writer came in the middle of the rewrite, not after it
    EXPECT_EQ(*count, rows - rows / 5 + 1);
    expect_in_step("Email");
    upkeep();
    EXPECT_EQ(drops(), before);
    expect_ranked_as_the_full_pass("informe curso");
}

}  // namespace
}  // namespace fts_sync_test
