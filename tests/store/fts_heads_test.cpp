// The ranking through word heads against the full one-pass ranking of the same index: the same rows in the same
// order, whether the heads settle the query, a pending change has to be looked up, the changes are many and
// applied, a head is too shallow and made deeper, the full-text table was made again, or rows were changed unnoted.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "store/background_turn.h"
#include "store/bulk_removal.h"
#include "store/fts_bm25.h"
#include "store/fts_heads.h"
#include "store/fts_query.h"
#include "store/unified_schema.h"
#include "store_fixture.h"
#include "support/fts_segments.h"

namespace {

using namespace store_test;
using lumora::store::Bm25Row;
using lumora::store::FtsHeadOptions;
using lumora::store::FtsRowChange;
using lumora::store::note_fts_rows;

// Small heads, so that a corpus of a few thousand rows has common words, bounds and deepening.
constexpr FtsHeadOptions small_heads{.min_rows = 60, .depth = 16, .max_depth = 1 << 12};

const std::vector<std::string> words = {"informe", "curso",   "reunión", "presupuesto", "ventas", "cliente",
                                        "proyecto", "equipo", "factura", "contrato",    "plazo",  "auditoría",
                                        "almacén",  "nómina", "pedido",  "garantía"};

class FtsHeadsTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_schema();
        ASSERT_TRUE(pool_);
        insert_rows(1, 3000, 17);
        // The program's own upkeep looks at these rows first, with its default sizes (no word of a few thousand rows
        // is common there), and records that it looked: once it is done, the words are looked for again as after a
        // fresh build, so that the tests' rounds of small heads build theirs.
        wait_upkeep_idle();
        run(*pool_, "UPDATE unified_chunks_heads_state SET scanned = NULL");
    }

    // Until the program's background upkeep has nothing left to do (a ceiling of 30 s).
    void wait_upkeep_idle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                auto connection = pool_->acquire();
                if (connection && lumora::store::fts_upkeep_idle(**connection).value_or(false)) return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Rows [first, last] of skewed words, 1 to 60 of them, a title on every ninth row; noted as the program's
    // writers note them, unless `noted` is false.
    void insert_rows(int first, int last, unsigned seed, bool noted = true) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_TRUE(transaction);
        std::mt19937 rng(seed);
        std::geometric_distribution<int> skew(0.3);
        std::uniform_int_distribution<int> length(1, 60);
        for (int i = first; i <= last; ++i) {
            std::string text;
            for (int w = length(rng); w > 0; --w) {
                text += (text.empty() ? "" : " ") + words[static_cast<std::size_t>(skew(rng)) % words.size()];
            }
            std::optional<std::string> title;
            if (i % 9 == 0) title = "Informe de ventas";
            // A tenth of the rows are mails, one in a hundred a note page; no row is a calendar event.
            const char* type = i % 100 == 0 ? "OneNotePage" : i % 10 == 0 ? "Email" : "LocalFile";
            ASSERT_TRUE((*connection)->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, "
                                               "source_type, section_title) VALUES (?, ?, 'c', ?, ?)",
                                               {std::int64_t(i), text, type, title}));
            const std::int64_t id = i;
            if (noted) ASSERT_TRUE(note_fts_rows(**connection, std::span(&id, 1), FtsRowChange::Written));
        }
        ASSERT_TRUE(transaction->commit());
    }

    // One round of the upkeep, as the background runs it after a writer or a query that asked for heads.
    void upkeep(const FtsHeadOptions& heads = small_heads) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto done = lumora::store::refresh_fts_heads(**connection, heads);
        ASSERT_TRUE(done) << done.error().message();
    }

    // The first `count` rows both ways, compared row by row; then deeper, through the ranking's own refill. The
    // upkeep runs first (heads built, notes applied), unless `after_upkeep` is false.
    // With `types`, the full order is kept to the rows of those types (read from the table, not from the ranking).
    void expect_same_order(const std::string& query, std::size_t count, const FtsHeadOptions& heads = small_heads,
                           bool after_upkeep = true, std::vector<std::string> types = {}) {
        if (after_upkeep) upkeep(heads);
        const std::string expression = lumora::store::build_fts_or_query(query);
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        if (!types.empty()) mirror_chunks(**connection);
        auto full = lumora::store::rank_by_bm25(**connection, "unified_chunks_fts", expression);
        ASSERT_TRUE(full) << query;
        auto top = lumora::store::rank_top_by_bm25(**connection, "unified_chunks_fts", expression, count, heads, types);
        ASSERT_TRUE(top) << query << ": " << top.error().message();
        std::map<std::int64_t, std::string> type_of;
        auto rows = (*connection)->fetch_all("SELECT rowid AS id, source_type FROM unified_chunks_fts");
        ASSERT_TRUE(rows);
        for (const auto& row : *rows) type_of[*row.get<std::int64_t>("id")] = *row.get<std::string>("source_type");
        std::vector<Bm25Row> kept;
        for (const auto& row : full->next(full->size())) {
            if (types.empty() || std::ranges::find(types, type_of[row.rowid]) != types.end()) kept.push_back(row);
        }
        std::size_t taken = 0;
        for (std::size_t batch : {count, count * 3}) {
            const std::vector<Bm25Row> expected(kept.begin() + std::min(taken, kept.size()),
                                                kept.begin() + std::min(taken + batch, kept.size()));
            taken += batch;
            const auto got = top->next(batch);
            ASSERT_EQ(got.size(), expected.size()) << query << " batch " << batch;
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].rowid, expected[i].rowid) << query << " place " << i;
                EXPECT_NEAR(got[i].score, expected[i].score, 1e-9 * std::abs(expected[i].score)) << query;
            }
        }
    }

    std::int64_t count_of(std::string_view sql) { return scalar(*pool_, sql); }

    // The tests write the keyword rows alone; the program writes each with its chunk row (same id and type), which a
    // typed ranking may read the types from. Written again only after the keyword table's counts moved.
    void mirror_chunks(lumora::store::Connection& c) {
        auto counts = c.fetch_one("SELECT written || '/' || removed || '/' || drops AS counts FROM "
                                  "unified_chunks_write_counts");
        ASSERT_TRUE(counts);
        const auto seen = counts->get<std::string>("counts").value();
        if (seen == mirrored_counts_) return;
        mirrored_counts_ = seen;
        ASSERT_TRUE(c.execute("DELETE FROM unified_embeddings"));
        ASSERT_TRUE(c.execute("INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, "
                              "chunk_text, vector) SELECT rowid, content_id, source_type, 0, rowid, '', x'' FROM "
                              "unified_chunks_fts"));
    }

    // Runs `sql` on the rows `ids` as a writer does: the rows noted before and after.
    void change_rows(const std::string& sql, const std::vector<std::int64_t>& ids) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(note_fts_rows(**connection, ids, FtsRowChange::Removed));
        ASSERT_TRUE((*connection)->execute(sql)) << sql;
        ASSERT_TRUE(note_fts_rows(**connection, ids, FtsRowChange::Written));
        ASSERT_TRUE(transaction->commit());
    }

    std::shared_ptr<DbPool> pool_;
    std::string mirrored_counts_;
};

TEST_F(FtsHeadsTest, RanksAsTheFullPassForEveryKindOfQuery) {
    const char* queries[] = {
        "informe",                   // the most common word alone: its head settles it
        "informe curso",             // two common words
        "garantía informe curso",    // a rare word (read in full) with common ones
        "contrato plazo auditoría",  // words of middle frequency
        "informes del curso",        // stemmed forms, and the title column
        "ventas ventas",             // a repeated word counts twice
        "informe_curso reunión presupuesto",  // a word the tokenizer splits (a phrase of two tokens), two common words
        "contrato_informe informe curso",     // a rarer two-token phrase with two common words
        "inexistente",               // no match
        "inexistente informe",
    };
    // Shallow heads (most queries fall back to the full pass, and deepen) and heads deep enough to settle them
    // (bounds and look-ups decide).
    constexpr FtsHeadOptions deep{.min_rows = 60, .depth = 600, .max_depth = 600};
    for (const auto& heads : {small_heads, deep}) {
        for (const char* query : queries) {
            for (std::size_t count : {1, 10, 40}) expect_same_order(query, count, heads);
        }
    }
    EXPECT_GT(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms"), 0);
}

TEST_F(FtsHeadsTest, FollowsRowsWrittenAndRemovedAfterTheHeadsWereBuilt) {
    // Heads deep enough to settle these queries themselves (they never deepen below), so a change they missed
    // would show.
    constexpr FtsHeadOptions deep{.min_rows = 60, .depth = 400, .max_depth = 400};
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_changes"), 0);  // nothing noted while there are no heads
    expect_same_order("informe curso", 10, deep);  // builds the heads of both words
    // New rows where the words weigh most (short, repeated), a best row removed and one rewritten; then many rows
    // written and removed at once.
    auto repeated = [](const char* word, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += (i ? " " : "") + std::string(word);
        return text;
    };
    change_rows(fmt::format("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES "
                            "(5001, '{}', 'n', 'LocalFile'), (5002, '{} informe', 'n', 'LocalFile')",
                            repeated("informe", 3), repeated("curso", 50)),
                {5001, 5002});
    std::int64_t third = 0;
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto best = lumora::store::rank_by_bm25(**connection, "unified_chunks_fts", "informe OR curso");
        ASSERT_TRUE(best);
        third = best->next(3).at(2).rowid;
    }
    change_rows(fmt::format("DELETE FROM unified_chunks_fts WHERE rowid = {}", third), {third});
    change_rows(fmt::format("UPDATE unified_chunks_fts SET chunk_text = '{}' WHERE rowid = 7", repeated("curso", 45)),
                {7});
    // Before the upkeep has applied them (the queries look the noted rows up; the background upkeep may have
    // applied some already, which the comparison does not mind), and after.
    expect_same_order("informe curso", 10, deep, false);
    expect_same_order("curso", 5, deep, false);
    expect_same_order("informe curso", 10, deep);
    expect_same_order("curso", 5, deep);

    insert_rows(6000, 7500, 23);
    std::vector<std::int64_t> removed;
    for (std::int64_t id = 100; id <= 400; ++id) removed.push_back(id);
    change_rows("DELETE FROM unified_chunks_fts WHERE rowid BETWEEN 100 AND 400", removed);
    // Before the upkeep: the new rows are read as one range, among them one rewritten and one removed since, and
    // the removed ones below it are looked up.
    change_rows(fmt::format("UPDATE unified_chunks_fts SET chunk_text = '{}' WHERE rowid = 6500", repeated("curso", 40)),
                {6500});
    change_rows("DELETE FROM unified_chunks_fts WHERE rowid = 7000", {7000});
    for (const auto& types : {std::vector<std::string>{}, std::vector<std::string>{"Email"}}) {
        expect_same_order("informe curso", 10, deep, false, types);
        expect_same_order("curso", 20, deep, false, types);
        expect_same_order("garantía curso", 10, deep, false, types);
    }
    expect_same_order("informe curso", 10, deep);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_changes"), 0);  // applied
    change_rows("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES "
                "(9001, 'curso curso curso curso curso curso curso curso curso curso curso curso', 'n', 'LocalFile')",
                {9001});
    expect_same_order("curso", 20, deep);
    expect_same_order("garantía curso", 10, deep);
}

// The notes of a bulk write are applied over several write transactions, each bounded by time, so that other
// writers wait for one of them at most. With no time for a second note, each transaction applies one; the heads
// brought up to date that way rank as the full pass.
TEST_F(FtsHeadsTest, NotesAppliedOneATransactionKeepTheRankingExact) {
    FtsHeadOptions one_note{.min_rows = 60, .depth = 400, .max_depth = 400};
    one_note.notes_transaction_time = std::chrono::milliseconds(0);
    expect_same_order("informe curso", 10, one_note);
    // The background upkeep stays out, so the notes are all this test's refresh's.
    const auto hold = hold_upkeep(*pool_);
    insert_rows(6000, 6040, 29);
    std::vector<std::int64_t> removed;
    for (std::int64_t id = 100; id <= 130; ++id) removed.push_back(id);
    change_rows("DELETE FROM unified_chunks_fts WHERE rowid BETWEEN 100 AND 130", removed);
    const auto notes = count_of("SELECT COUNT(*) FROM unified_chunks_changes");
    ASSERT_GT(notes, 1);
    int commits = 0;
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        sqlite3_commit_hook(
            (*connection)->handle(),
            [](void* counted) {
                ++*static_cast<int*>(counted);
                return 0;
            },
            &commits);
        auto done = lumora::store::refresh_fts_heads(**connection, one_note);
        sqlite3_commit_hook((*connection)->handle(), nullptr, nullptr);
        ASSERT_TRUE(done) << done.error().message();
    }
    EXPECT_GE(commits, notes);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_changes"), 0);
    for (const char* query : {"informe curso", "curso", "garantía curso"}) {
        SCOPED_TRACE(query);
        expect_same_order(query, 10, one_note, false);
    }
}

TEST_F(FtsHeadsTest, ManyRowsNotedSinceTheUpkeepAreRankedExactly) {
    constexpr FtsHeadOptions deep{.min_rows = 60, .depth = 400, .max_depth = 400};
    expect_same_order("informe curso", 10, deep);
    // Thousands of notes before the upkeep runs (the background upkeep may apply some of them meanwhile): a block
    // of new rows, most of the old ones removed, and rows rewritten here and there among those left.
    insert_rows(3001, 9000, 31);
    std::vector<std::int64_t> removed;
    for (std::int64_t id = 1; id <= 2500; ++id) removed.push_back(id);
    change_rows("DELETE FROM unified_chunks_fts WHERE rowid BETWEEN 1 AND 2500", removed);
    std::vector<std::int64_t> rewritten;
    for (std::int64_t id = 2600; id < 3000; id += 7) rewritten.push_back(id);
    change_rows("UPDATE unified_chunks_fts SET chunk_text = 'curso informe curso' WHERE rowid BETWEEN 2600 AND 2999 "
                "AND (rowid - 2600) % 7 = 0",
                rewritten);
    for (const auto& types : {std::vector<std::string>{}, std::vector<std::string>{"Email"},
                              std::vector<std::string>{"OneNotePage", "LocalFile"}}) {
        for (const char* query : {"informe curso", "garantía", "plazo contrato informe"}) {
            expect_same_order(query, 10, deep, false, types);
        }
    }
}

TEST_F(FtsHeadsTest, SeveralCommonWordsLeftOpenByTheHeadsAreRankedExactly) {
    // Heads too shallow for three to eight common words, and few look-ups allowed: the rows holding every word are
    // read in one pass (or, when that does not settle it either, every match is ranked), typed or not, with rows
    // noted since the upkeep too.
    constexpr FtsHeadOptions few_lookups{.min_rows = 60, .depth = 16, .max_depth = 16, .type_depth = 16,
                                         .lookups = 1};
    for (const bool noted_since : {false, true}) {
        SCOPED_TRACE(noted_since ? "rows noted since the upkeep" : "no note pending");
        if (noted_since) insert_rows(3001 + 0, 3200, 41);
        for (const char* query : {"informe curso reunión", "informe curso", "curso reunión presupuesto ventas",
                                  "\"informe curso\" reunión", "informe curso reunión presupuesto ventas",
                                  "informe curso reunión presupuesto ventas cliente proyecto equipo"}) {
            expect_same_order(query, 10, few_lookups, !noted_since);
            expect_same_order(query, 10, few_lookups, false, {"Email"});
            expect_same_order(query, 10, few_lookups, false, {"LocalFile", "OneNotePage"});
        }
    }
}

TEST_F(FtsHeadsTest, AShallowHeadIsMadeDeeperAndStillRanksExactly) {
    expect_same_order("informe curso reunión", 10);
    const auto before = count_of("SELECT MAX(depth) FROM unified_chunks_head_terms");
    // More rows than the heads hold: the full pass answers and the heads grow.
    expect_same_order("informe curso reunión", 200);
    upkeep();
    EXPECT_GT(count_of("SELECT MAX(depth) FROM unified_chunks_head_terms"), before);
    expect_same_order("informe curso reunión", 200);
}

// Words without a head are ranked from one pass over the whole match; a word that pass finds common (it became so
// after the heads were built) still gets its head, whether the pass ran to its end or stopped at its row limit.
TEST_F(FtsHeadsTest, WordsWithoutAHeadAreRankedInOnePassAndACommonOneGetsItsHead) {
    expect_same_order("informe curso", 10);  // the heads of the common words
    // Rarer words (fewer rows than a head needs), then one in more rows than that, written after the upkeep.
    auto add_rows = [&](int first, int last, const std::string& text) {
        std::vector<std::int64_t> ids;
        std::string values;
        for (int i = first; i <= last; ++i) {
            ids.push_back(i);
            values += fmt::format("{}({}, '{} {}', 'c', 'LocalFile')", values.empty() ? "" : ", ", i, text,
                                  words[static_cast<std::size_t>(i) % words.size()]);
        }
        change_rows("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES " + values, ids);
    };
    add_rows(3001, 3020, "zafiro zafiro");
    add_rows(3021, 3050, "topacio");
    add_rows(3051, 3060, "zafiro topacio granate");
    upkeep();
    add_rows(3061, 3260, "turquesa");
    auto has_head = [&](const char* stem) {
        return count_of(fmt::format("SELECT COUNT(*) FROM unified_chunks_head_terms WHERE term LIKE '{}%'", stem)) > 0;
    };
    ASSERT_FALSE(has_head("turques"));
    struct Case {
        const char* query;
        const char* common_stem;  // the word the ranking finds common, or none
    };
    const std::vector<Case> cases = {
        {"zafiro topacio granate", nullptr},          // rarer words only: the whole match, to its end
        {"turquesa zafiro topacio granate", "turques"},  // a common word, its pass to its end
        {"turquesa", "turques"},                        // a common word alone: the pass stops at its limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        for (std::size_t count : {1, 10}) expect_same_order(c.query, count, small_heads, false);
        expect_same_order(c.query, 10, small_heads, false, {"LocalFile"});
        if (c.common_stem == nullptr) continue;
        // The background upkeep may take the request first: either way the head is made.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!has_head(c.common_stem) && std::chrono::steady_clock::now() < deadline) upkeep();
        EXPECT_TRUE(has_head(c.common_stem));
    }
    EXPECT_FALSE(has_head("zafir") || has_head("topaci") || has_head("granat"));
}

TEST_F(FtsHeadsTest, AFullTextTableMadeAgainDropsTheHeads) {
    // Made again and refilled without notes (as the set-up refills it), or with its new rows noted: either way the
    // table's totals are not the heads', so the heads of the old rows are dropped before they are trusted.
    for (const bool noted : {false, true}) {
        expect_same_order("informe", 10);
        ASSERT_GT(count_of("SELECT COUNT(*) FROM unified_chunks_heads WHERE row > 800"), 0);
        run(*pool_, "DROP TABLE unified_chunks_fts");
        run(*pool_, "CREATE VIRTUAL TABLE unified_chunks_fts USING fts5(chunk_text, content_id UNINDEXED, source_type "
                    "UNINDEXED, section_title, tokenize='porter unicode61 remove_diacritics 2')");
        insert_rows(1, 800, noted ? 5 : 7, noted);
        expect_same_order("informe", 10);
        expect_same_order("informe curso", 10);
        EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_heads WHERE row > 800"), 0) << noted;
        insert_rows(801, 3000, 6);
        expect_same_order("informe curso", 10);
    }
}

TEST_F(FtsHeadsTest, SetUpDropsTheChangeTriggersOfAnEarlierVersion) {
    expect_same_order("informe", 10);
    run(*pool_, "CREATE TRIGGER unified_chunks_changes_insert AFTER INSERT ON unified_chunks_fts_content BEGIN "
                "INSERT INTO unified_chunks_changes (row, added, text, title) VALUES (NEW.id, 1, NEW.c0, NEW.c3); END");
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(lumora::store::ensure_fts_heads(**connection));
        ASSERT_TRUE(lumora::store::ensure_fts_heads(**connection));  // again: nothing left to do
    }
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'unified_chunks_changes%'"),
              0);
    // The heads the trigger kept start again.
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms"), 0);
    insert_rows(3001, 3400, 8);
    expect_same_order("informe curso", 10);
}

TEST_F(FtsHeadsTest, OtherExpressionsAndTablesAreRankedInFull) {
    for (const char* expression : {"informe AND curso", "informe*", "\"informe curso\"", "chunk_text:informe"}) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto full = lumora::store::rank_by_bm25(**connection, "unified_chunks_fts", expression);
        auto top = lumora::store::rank_top_by_bm25(**connection, "unified_chunks_fts", expression, 5, small_heads);
        ASSERT_TRUE(full && top) << expression;
        const auto a = full->next(5);
        const auto b = top->next(5);
        ASSERT_EQ(a.size(), b.size()) << expression;
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].rowid, b[i].rowid) << expression;
    }
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(lumora::store::rank_top_by_bm25(**connection, "unified_chunks_fts; DROP TABLE x", "informe", 5));
}

TEST_F(FtsHeadsTest, ATypedRankingIsTheFullOrderOfThatType) {
    // A tenth of the rows (mails), a hundredth (note pages), none (calendar events), two types together; with heads
    // that settle the queries and with shallow ones; then with rows of each type noted and not yet applied.
    constexpr FtsHeadOptions deep{.min_rows = 60, .depth = 300, .max_depth = 300};
    const std::vector<std::vector<std::string>> typed = {
        {"Email"}, {"OneNotePage"}, {"Calendar"}, {"Email", "OneNotePage"}, {"LocalFile"}};
    const char* queries[] = {"informe", "informe curso", "garantía informe", "contrato plazo auditoría",
                             "informe_curso reunión", "inexistente"};
    auto check_all = [&](bool after_upkeep) {
        for (const auto& heads : {small_heads, deep}) {
            for (const auto& types : typed) {
                for (const char* query : queries) {
                    for (std::size_t count : {1, 10}) {
                        SCOPED_TRACE(fmt::format("{} in {}", query, fmt::join(types, "+")));
                        expect_same_order(query, count, heads, after_upkeep, types);
                    }
                }
            }
        }
    };
    check_all(true);
    // Short rows where the words weigh most, in each type, and a mail rewritten as a file.
    change_rows("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (7001, 'informe "
                "informe', 'n', 'Email'), (7002, 'informe curso', 'n', 'OneNotePage'), (7003, 'curso', 'n', "
                "'Calendar')",
                {7001, 7002, 7003});
    change_rows("UPDATE unified_chunks_fts SET source_type = 'LocalFile' WHERE rowid = 20", {20});
    check_all(false);
    check_all(true);
}

TEST_F(FtsHeadsTest, ARowRewrittenUnnotedIsNeverRankedByItsOldText) {
    // The best row for a word has the word replaced by another, the token count kept and nothing noted: with no
    // note pending (the structure has moved), after a restart, and with noted writes of other rows around it (the
    // rows taken from heads are read again; once one is caught, no query trusts the heads until they are built
    // again).
    constexpr FtsHeadOptions deep{.min_rows = 60, .depth = 400, .max_depth = 400};
    for (const bool noted_around : {false, true}) {
        SCOPED_TRACE(noted_around ? "noted writes around" : "alone");
        expect_same_order("informe curso", 10, deep);
        std::int64_t best = 0;
        {
            auto connection = pool_->acquire();
            ASSERT_TRUE(connection);
            auto top = lumora::store::rank_top_by_bm25(**connection, "unified_chunks_fts", "informe", 1, deep);
            ASSERT_TRUE(top);
            best = top->next(1).at(0).rowid;
        }
        if (noted_around) insert_rows(8000 + best, 8000 + best, 3);
        run(*pool_, fmt::format("UPDATE unified_chunks_fts SET chunk_text = replace(chunk_text, 'informe', 'almacén') "
                                "WHERE rowid = {}",
                                best));
        expect_same_order("informe", 10, deep, false);
        expect_same_order("informe curso", 10, deep, false);
        expect_same_order("almacén", 10, deep, false);
        // A restart keeps the heads on disk, and does not make them right.
        pool_.reset();
        pool_ = open_schema();
        ASSERT_TRUE(pool_);
        expect_same_order("informe", 10, deep, false);
        expect_same_order("informe", 10, deep);  // the upkeep drops and builds them again
        expect_same_order("almacén curso", 10, deep);
    }
}

TEST_F(FtsHeadsTest, ARowGainingAHeadWordUnnotedBesideNotedWritesIsRanked) {
    // A row outside the head of "informe" gains that word many times (in its text or in its title), its token
    // counts kept and nothing noted, in the transaction of a noted write or in the next one: it is the true first
    // row before the upkeep, after it and after a restart.
    constexpr FtsHeadOptions deep{.min_rows = 60, .depth = 400, .max_depth = 400};
    struct Case {
        const char* name;
        bool same_transaction;
        bool in_title;
    };
    const Case cases[] = {{"text, same transaction", true, false},
                          {"text, next transaction", false, false},
                          {"title, same transaction", true, true},
                          {"title, next transaction", false, true}};
    std::int64_t next_row = 8000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_order("informe", 10, deep);
        const auto stem = text_scalar(*pool_, "SELECT term FROM unified_chunks_head_terms WHERE scope = '' AND term "
                                              "LIKE 'inform%'");
        ASSERT_TRUE(stem);
        // A row outside the word's head, with a title for the title case and a long text for the text case.
        const std::int64_t row = scalar(
            *pool_, fmt::format("SELECT rowid FROM unified_chunks_fts WHERE rowid NOT IN (SELECT row FROM "
                                "unified_chunks_heads WHERE term = '{}') AND section_title IS {} NULL AND rowid < 3000 "
                                "ORDER BY length(chunk_text) DESC, rowid LIMIT 1",
                                *stem, c.in_title ? "NOT" : ""));
        ASSERT_GT(row, 0);
        const auto old_text = text_scalar(*pool_, fmt::format("SELECT chunk_text FROM unified_chunks_fts WHERE rowid = "
                                                              "{}",
                                                              row));
        ASSERT_TRUE(old_text);
        // As many tokens as before, every one the head word (the words are single tokens).
        std::string text;
        for (std::size_t at = 0; at != std::string::npos; at = old_text->find(' ', at + 1)) {
            text += text.empty() ? "informe" : " informe";
        }
        const std::string rewrite =
            c.in_title ? fmt::format("UPDATE unified_chunks_fts SET section_title = 'informe informe informe' WHERE "
                                     "rowid = {}",
                                     row)
                       : fmt::format("UPDATE unified_chunks_fts SET chunk_text = '{}' WHERE rowid = {}", text, row);
        {
            auto connection = pool_->acquire();
            ASSERT_TRUE(connection);
            auto transaction = (*connection)->begin_immediate();
            ASSERT_TRUE(transaction);
            const std::int64_t id = next_row++;
            ASSERT_TRUE((*connection)->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, "
                                               "source_type) VALUES (?, 'curso ventas', 'c', 'LocalFile')",
                                               {id}));
            ASSERT_TRUE(note_fts_rows(**connection, std::span(&id, 1), FtsRowChange::Written));
            if (c.same_transaction) ASSERT_TRUE((*connection)->execute(rewrite));
            ASSERT_TRUE(transaction->commit());
        }
        if (!c.same_transaction) run(*pool_, rewrite);
        expect_same_order("informe", 10, deep, false);
        expect_same_order("informe curso", 10, deep, false);
        expect_same_order("informe", 10, deep);
        pool_.reset();
        pool_ = open_schema();
        ASSERT_TRUE(pool_);
        expect_same_order("informe", 10, deep, false);
        expect_same_order("informe curso", 10, deep);
        if (!c.in_title) {
            auto connection = pool_->acquire();
            ASSERT_TRUE(connection);
            auto top = lumora::store::rank_top_by_bm25(**connection, "unified_chunks_fts", "informe", 10, deep);
            ASSERT_TRUE(top);
            // The word in every token: among the first rows.
            const auto best = top->next(10);
            EXPECT_NE(std::ranges::find(best, row, &Bm25Row::rowid), best.end());
        }
    }
}

// The heads' first build on an index already full: each word's rows are read outside any write transaction, so a
// writer that does not wait at all gets in while the build is held after reading a word, before any head exists
// (its rows then go unnoted: the word is read again) and once some do (noted: applied after the head). The heads
// built rank as the full pass, the writer's rows included.
TEST_F(FtsHeadsTest, AWriterGetsInDuringTheFirstBuildOfTheHeads) {
    wait_upkeep_idle();
    // The background upkeep is the program's other writer, woken by the notes of the writer below: held, so that
    // the writer meets nothing but the build.
    const auto hold = hold_upkeep(*pool_);
    ASSERT_TRUE(hold);
    // The background round (default sizes: no word of these few rows is common there) looked already; the words are
    // looked for again as after a fresh build.
    run(*pool_, "UPDATE unified_chunks_heads_state SET scanned = NULL");
    auto impatient = options();
    impatient.busy_timeout = std::chrono::milliseconds(0);
    auto writers = DbPool::open(impatient);
    ASSERT_TRUE(writers);
    int held = 0;
    std::int64_t next_row = 5001;
    std::vector<std::string> failures;
    // Called on the build's own thread, between its read and its write: the writer runs on another one.
    auto write_beside = [&](std::string_view) {
        if (++held > 2) return;
        std::thread([&] {
            auto writer = (*writers)->acquire();
            if (!writer) return failures.push_back(writer.error().message());
            auto transaction = (*writer)->begin_immediate();
            if (!transaction) return failures.push_back(transaction.error().message());
            for (int i = 0; i < 20; ++i, ++next_row) {
                if (!(*writer)->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) "
                                        "VALUES (?, 'informe curso informe reunión', 'w', 'Email')",
                                        {next_row})) {
                    return failures.push_back("insert");
                }
                const std::int64_t id = next_row;
                if (!note_fts_rows(**writer, std::span(&id, 1), FtsRowChange::Written)) return failures.push_back("note");
            }
            if (!transaction->commit()) failures.push_back("commit");
        }).join();
    };
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto done = lumora::store::refresh_fts_heads(**connection, small_heads, nullptr, write_beside);
        ASSERT_TRUE(done) << done.error().message();
    }
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_GT(held, 2);
    EXPECT_EQ(next_row, 5041);
    EXPECT_GT(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms WHERE scope = ''"), 2);
    for (const char* query : {"informe", "informe curso", "reunión factura ventas"}) {
        expect_same_order(query, 10, small_heads, false);
        expect_same_order(query, 10, small_heads, false, {"Email"});
    }
}

TEST_F(FtsHeadsTest, HeadsAreDroppedInShortTransactionsThatAWriterGetsBetween) {
    // One statement of the drop a transaction; heads deep enough that their rows take several.
    FtsHeadOptions deep{.min_rows = 60, .depth = 400, .max_depth = 400};
    deep.notes_transaction_time = std::chrono::milliseconds(0);
    const std::vector<std::string> queries = {"informe", "informe curso", "reunión factura ventas"};
    expect_same_order("informe curso", 10, deep);
    ASSERT_GT(count_of("SELECT COUNT(*) FROM unified_chunks_heads"), 4096);
    // The background upkeep stays out: the drop is this test's refresh's, one transaction at a time.
    const auto hold = hold_upkeep(*pool_);
    ASSERT_TRUE(hold);
    // Notes pending, then a row written unnoted: the heads no longer follow the table and are dropped.
    insert_rows(3001, 3600, 37);
    insert_rows(3601, 3601, 41, false);
    ASSERT_GT(count_of("SELECT COUNT(*) FROM unified_chunks_changes"), 0);
    const auto drops = count_of("SELECT drops FROM unified_chunks_write_counts");
    auto dropping = [&] {
        return count_of("SELECT NOT EXISTS (SELECT 1 FROM unified_chunks_head_terms) AND (EXISTS (SELECT 1 FROM "
                        "unified_chunks_heads) OR EXISTS (SELECT 1 FROM unified_chunks_changes))") != 0;
    };
    // One transaction of the upkeep, which then stops as at a hold or an exit (no transaction open after it).
    auto one_transaction = [&] {
        std::atomic<bool> stop = false;
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        sqlite3_commit_hook(
            (*connection)->handle(),
            [](void* flag) {
                static_cast<std::atomic<bool>*>(flag)->store(true);
                return 0;
            },
            &stop);
        auto done = lumora::store::refresh_fts_heads(**connection, deep, &stop);
        sqlite3_commit_hook((*connection)->handle(), nullptr, nullptr);
        ASSERT_TRUE(done) << done.error().message();
    };
    auto impatient = options();
    impatient.busy_timeout = std::chrono::milliseconds(0);
    std::int64_t next_row = 5001;
    // Between two of the drop's transactions: a writer that does not wait gets in, notes nothing (no head is left
    // to follow), and every search ranks as the full ranking, the writer's rows with the others.
    auto between = [&] {
        {
            auto writers = DbPool::open(impatient);
            ASSERT_TRUE(writers);
            auto writer = (*writers)->acquire();
            ASSERT_TRUE(writer);
            const auto notes = count_of("SELECT COUNT(*) FROM unified_chunks_changes");
            auto transaction = (*writer)->begin_immediate();
            ASSERT_TRUE(transaction) << transaction.error().message();
            const std::int64_t id = next_row++;
            ASSERT_TRUE((*writer)->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) "
                                           "VALUES (?, 'informe curso informe reunión', 'w', 'Email')",
                                           {id}));
            ASSERT_TRUE(note_fts_rows(**writer, std::span(&id, 1), FtsRowChange::Written));
            ASSERT_TRUE(transaction->commit());
            EXPECT_LE(count_of("SELECT COUNT(*) FROM unified_chunks_changes"), notes);
        }
        for (const auto& query : queries) {
            expect_same_order(query, 10, deep, false);
            expect_same_order(query, 10, deep, false, {"Email"});
        }
    };
    int steps = 0;
    for (; steps < 2; ++steps) {
        ASSERT_NO_FATAL_FAILURE(one_transaction());
        ASSERT_TRUE(dropping()) << "after " << steps + 1 << " transactions";
        ASSERT_NO_FATAL_FAILURE(between());
    }
    EXPECT_EQ(count_of("SELECT drops FROM unified_chunks_write_counts"), drops + 1);
    // An exit in the middle: at the next start the drop carries on, then the heads are built again.
    pool_.reset();
    pool_ = open_schema();
    ASSERT_TRUE(pool_);
    ASSERT_TRUE(dropping());
    for (; dropping(); ++steps) {
        ASSERT_LT(steps, 100);
        ASSERT_NO_FATAL_FAILURE(one_transaction());
    }
    EXPECT_GT(steps, 3);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_changes"), 0);
    EXPECT_EQ(count_of("SELECT drops FROM unified_chunks_write_counts"), drops + 1);
    for (const auto& query : queries) {
        expect_same_order(query, 10, deep);
        expect_same_order(query, 10, deep, false, {"Email"});
    }
    EXPECT_GT(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms WHERE scope = ''"), 2);
}

TEST_F(FtsHeadsTest, TheBackgroundUpkeepBuildsAndAppliesWithoutAQuery) {
    // Enough rows for the default thresholds: the words of every row become common.
    insert_rows(3001, 9000, 29);
    auto wait_for = [&](auto condition, const char* what) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    auto idle = [&] {
        auto connection = pool_->acquire();
        return connection && lumora::store::fts_upkeep_idle(**connection).value_or(false);
    };
    // After a fresh build (no heads yet, nothing noted): the heads of the common words appear.
    wait_for([&] { return idle() && count_of("SELECT COUNT(*) FROM unified_chunks_head_terms WHERE scope = ''") > 0; },
             "heads after a fresh build");
    // After a bulk rewrite of one type (removed and written again, noted): the notes are applied.
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 10; id <= 9000; id += 10) ids.push_back(id);
    change_rows("UPDATE unified_chunks_fts SET chunk_text = chunk_text || ' informe' WHERE rowid % 10 = 0", ids);
    wait_for([&] { return idle() && count_of("SELECT COUNT(*) FROM unified_chunks_changes") == 0; },
             "notes applied after a bulk rewrite");
    EXPECT_GT(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms WHERE scope = ''"), 0);
    expect_same_order("informe curso", 10, {}, false);
    expect_same_order("informe", 10, {}, false, {"Email"});
}

}  // namespace

namespace {

// A word whose stem the stemmer shortens again ("nionmese" is held as "nionmes", which as a query would be "nionm",
// the stem of "nionme"): its head holds the rows of the word itself, not those of the shorter stem; heads an earlier
// version built are not kept.
TEST_F(FtsHeadsTest, AHeadHoldsTheRowsOfItsOwnStem) {
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_TRUE(transaction);
        for (int i = 3001; i <= 3400; ++i) {
            std::string text = i % 3 == 0 ? "nionme nionme informe" : "informe nionmese";
            for (int w = i % 7; w > 0; --w) text += i % 2 ? " nionmese" : " curso";
            ASSERT_TRUE((*connection)->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, "
                                               "source_type) VALUES (?, ?, 'c', ?)",
                                               {std::int64_t(i), text, i % 10 == 0 ? "Email" : "LocalFile"}));
        }
        ASSERT_TRUE(transaction->commit());
    }
    for (const char* query : {"nionmese", "nionme", "nionmese informe", "nionmese nionme"}) {
        SCOPED_TRACE(query);
        expect_same_order(query, 10);
        expect_same_order(query, 10, small_heads, true, {"Email"});
    }
    // Heads kept by an earlier version, which built them from the stem written as a query, are dropped at set-up.
    ASSERT_GT(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms"), 0);
    run(*pool_, "ALTER TABLE unified_chunks_heads_state DROP COLUMN token_postings");
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(lumora::store::ensure_fts_heads(**connection));
    }
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms"), 0);
    expect_same_order("nionmese informe", 10);
}


struct Counted {
    std::int64_t written = 0;
    std::int64_t removed = 0;
    bool operator==(const Counted&) const = default;
};

Counted counted(DbPool& pool) {
    return {scalar(pool, "SELECT written FROM unified_chunks_write_counts"),
            scalar(pool, "SELECT removed FROM unified_chunks_write_counts")};
}

std::int64_t leaves_written(DbPool& pool) { return testing_support::fts_leaves_written(pool, "unified_chunks_fts"); }

TEST_F(FtsHeadsTest, EveryKindOfWriteToTheTableMovesTheCounts) {
    // Whoever writes and however: through the table (each form of statement a writer could use) or its content
    // table directly. Rows 100 to 3000 step 100 are the note pages.
    struct Case {
        const char* sql;
        Counted moved;
    };
    const Case cases[] = {
        {"INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (4001, 'curso', 'n', "
         "'LocalFile')",
         {1, 0}},
        {"DELETE FROM unified_chunks_fts WHERE rowid = 4001", {0, 1}},
        {"UPDATE unified_chunks_fts SET chunk_text = 'curso ventas' WHERE rowid = 5", {1, 1}},
        {"UPDATE unified_chunks_fts SET section_title = 'Plazo' WHERE rowid = 6", {1, 1}},
        {"UPDATE unified_chunks_fts SET source_type = 'Email' WHERE rowid = 7", {1, 1}},
        {"UPDATE unified_chunks_fts SET content_id = 'otro' WHERE rowid = 8", {1, 1}},
        {"UPDATE unified_chunks_fts SET rowid = 4002 WHERE rowid = 9", {1, 1}},
        {"INSERT OR REPLACE INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (11, 'plazo', "
         "'n', 'LocalFile')",
         {1, 1}},
        {"REPLACE INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (4003, 'plazo', 'n', "
         "'LocalFile')",
         {1, 0}},
        {"DELETE FROM unified_chunks_fts WHERE source_type = 'OneNotePage'", {0, 30}},
        {"UPDATE unified_chunks_fts_content SET c0 = 'pedido' WHERE id = 12", {1, 1}},
        {"INSERT INTO unified_chunks_fts (unified_chunks_fts) VALUES ('optimize')", {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const Counted before = counted(*pool_);
        run(*pool_, c.sql);
        const Counted after = counted(*pool_);
        EXPECT_EQ((Counted{after.written - before.written, after.removed - before.removed}), c.moved);
    }
}

TEST_F(FtsHeadsTest, CountingAndNotingLeaveABulkWriteOneFlushOfTheIndex) {
    // Rows written in one transaction are flushed to the index once, at its end, the counts moving by every row: a
    // counting or a note that made FTS5 flush at each row would write a leaf a row (and double a bulk write's
    // time). Noted as the pipeline notes them: each row as it is written, while heads exist.
    upkeep();
    // Heads exist, so the writer notes its rows (the background upkeep may apply the notes at any time after).
    ASSERT_GT(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms"), 0);
    for (const bool noted : {false, true}) {
        SCOPED_TRACE(noted ? "noted" : "unnoted");
        const Counted before = counted(*pool_);
        const std::int64_t leaves = leaves_written(*pool_);
        insert_rows(3001, 3400, 31, noted);
        EXPECT_EQ(counted(*pool_), (Counted{before.written + 400, before.removed}));
        EXPECT_LT(leaves_written(*pool_) - leaves, 20);
        const std::int64_t written = leaves_written(*pool_);
        run(*pool_, "DELETE FROM unified_chunks_fts WHERE rowid BETWEEN 3001 AND 3400");
        EXPECT_EQ(counted(*pool_), (Counted{before.written + 400, before.removed + 400}));
        EXPECT_LT(leaves_written(*pool_) - written, 20);
    }
}

TEST_F(FtsHeadsTest, CountsOfAnEarlierLayoutAreCarriedOverAndStillCatchAnUnnotedWriter) {
    // An earlier version counted on the content table, into a table with constraints. The set-up moves the counts
    // to the current layout with their values, so that the heads are kept; noted writes made before the upgrade
    // and after it are applied, and a row rewritten unnoted still drops the heads.
    expect_same_order("informe curso", 10);
    // The background upkeep done first, and the layout changed in one transaction: the program never meets the
    // earlier layout in the middle of an upkeep round (it is upgraded at open, before the upkeep starts).
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);;) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        if (lumora::store::fts_upkeep_idle(**connection).value_or(false)) break;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the upkeep never went idle";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        auto transaction = (*connection)->begin_immediate();
        ASSERT_TRUE(transaction);
        for (const char* sql : {
                 "CREATE TEMP TABLE kept AS SELECT * FROM unified_chunks_write_counts",
                 "DROP TRIGGER unified_chunks_fts_count_written",
                 "DROP TRIGGER unified_chunks_fts_count_removed",
                 "DROP TRIGGER unified_chunks_fts_count_rewritten",
                 "DROP TABLE unified_chunks_write_counts",
                 "CREATE TABLE unified_chunks_write_counts (id INTEGER PRIMARY KEY CHECK (id = 1), written INTEGER NOT "
                 "NULL, removed INTEGER NOT NULL, seen_written INTEGER NOT NULL, seen_removed INTEGER NOT NULL, drops "
                 "INTEGER NOT NULL)",
                 "INSERT INTO unified_chunks_write_counts SELECT * FROM temp.kept",
                 "DROP TABLE temp.kept",
                 "CREATE TRIGGER unified_chunks_fts_count_written AFTER INSERT ON unified_chunks_fts_content BEGIN "
                 "UPDATE unified_chunks_write_counts SET written = written + 1 WHERE id = 1; END",
                 "CREATE TRIGGER unified_chunks_fts_count_removed AFTER DELETE ON unified_chunks_fts_content BEGIN "
                 "UPDATE unified_chunks_write_counts SET removed = removed + 1 WHERE id = 1; END",
                 "CREATE TRIGGER unified_chunks_fts_count_rewritten AFTER UPDATE ON unified_chunks_fts_content BEGIN "
                 "UPDATE unified_chunks_write_counts SET written = written + 1, removed = removed + 1 WHERE id = 1; "
                 "END"}) {
            ASSERT_TRUE((*connection)->execute(sql)) << sql;
        }
        ASSERT_TRUE(transaction->commit());
    }
    insert_rows(3001, 3200, 41);
    change_rows("DELETE FROM unified_chunks_fts WHERE rowid BETWEEN 10 AND 30",
                [] {
                    std::vector<std::int64_t> ids;
                    for (std::int64_t id = 10; id <= 30; ++id) ids.push_back(id);
                    return ids;
                }());
    const Counted old_counts = counted(*pool_);
    const std::int64_t drops = count_of("SELECT drops FROM unified_chunks_write_counts");
    const std::int64_t heads = count_of("SELECT COUNT(*) FROM unified_chunks_head_terms");
    ASSERT_GT(heads, 0);

    pool_.reset();
    pool_ = open_schema();
    ASSERT_TRUE(pool_);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND ((tbl_name = "
                       "'unified_chunks_fts_docsize' AND name IN ('unified_chunks_fts_count_written', "
                       "'unified_chunks_fts_count_removed')) OR (tbl_name = 'unified_chunks_fts_content' AND name = "
                       "'unified_chunks_fts_count_rewritten'))"),
              3);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM pragma_table_info('unified_chunks_write_counts') WHERE \"notnull\""), 0);
    EXPECT_EQ(counted(*pool_), old_counts);
    insert_rows(3201, 3300, 43);
    expect_same_order("informe curso", 10);
    expect_same_order("curso", 10);
    EXPECT_EQ(count_of("SELECT drops FROM unified_chunks_write_counts"), drops);  // the heads were kept
    EXPECT_GE(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms"), heads);

    run(*pool_, "UPDATE unified_chunks_fts SET chunk_text = replace(chunk_text, 'informe', 'almacén') WHERE rowid = "
                "3250");
    expect_same_order("informe", 10, small_heads, false);
    expect_same_order("informe", 10);
    EXPECT_EQ(count_of("SELECT drops FROM unified_chunks_write_counts"), drops + 1);
}

}  // namespace

namespace {

using namespace store_test;

// The program's background writers take turns: a timed bulk removal and a round of the heads' upkeep running at
// once, each committing transaction after transaction without a pause, leave the lock free after every commit of
// either, so a writer that does not wait at all gets in there every time (it asks from each commit's log hook, before
// the committer lets its turn go). The removal waits for an upkeep transaction between its own, so the two
// alternate. The upkeep still applies every note and the ranking stays exact.
TEST_F(FtsHeadsTest, AWriterGetsInAfterEveryCommitOfARemovalAndAnUpkeepRunningTogether) {
    upkeep();
    ASSERT_GT(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms WHERE scope = ''"), 2);
    // The program's own background upkeep would apply the notes below itself: the round here is this test's.
    const auto hold = hold_upkeep(*pool_);
    ASSERT_TRUE(hold);
    insert_rows(3001, 3150, 43);
    ASSERT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_changes"), 150);
    run(*pool_, "CREATE TABLE removed (id INTEGER PRIMARY KEY, body TEXT)");
    run(*pool_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) INSERT INTO removed "
                "SELECT i, 'fila ' || i FROM n");
    run(*pool_, "CREATE TABLE beside (n INTEGER)");

    auto impatient = options();
    impatient.busy_timeout = std::chrono::milliseconds(0);
    auto writers = DbPool::open(impatient);
    ASSERT_TRUE(writers);
    std::mutex mutex;
    std::vector<std::string> refusals;
    int written = 0;
    // Asked on a thread of its own (the committer's connection is inside its commit).
    auto write_beside = [&] {
        std::thread([&] {
            auto writer = (*writers)->acquire();
            std::string refused;
            if (!writer) {
                refused = writer.error().message();
            } else if (auto tx = (*writer)->begin_immediate(); !tx) {
                refused = tx.error().message();
            } else if (!(*writer)->execute("INSERT INTO beside VALUES (1)") || !tx->commit()) {
                refused = "write";
            }
            std::lock_guard lock(mutex);
            if (refused.empty()) {
                ++written;
            } else {
                refusals.push_back(refused);
            }
        }).join();
    };
    struct Hooked {
        std::function<void()> on_commit;
    };
    auto hook = [](lumora::store::Connection& c, Hooked& hooked) {
        sqlite3_wal_hook(
            c.handle(),
            [](void* self, sqlite3*, const char*, int) {
                static_cast<Hooked*>(self)->on_commit();
                return SQLITE_OK;
            },
            &hooked);
    };
    std::atomic<int> upkeep_commits = 0;
    std::atomic<bool> upkeep_done = false;
    Hooked upkeep_hooked{[&] {
        write_beside();
        ++upkeep_commits;
    }};
    Hooked removal_hooked{write_beside};
    std::promise<void> start;
    auto started = start.get_future().share();

    FtsHeadOptions one_note = small_heads;
    one_note.notes_transaction_time = std::chrono::milliseconds(0);
    std::thread upkeep_round([&] {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        hook(**connection, upkeep_hooked);
        started.wait();
        auto done = lumora::store::refresh_fts_heads(**connection, one_note);
        sqlite3_wal_hook((*connection)->handle(), nullptr, nullptr);
        sqlite3_wal_autocheckpoint((*connection)->handle(), 1000);
        upkeep_done = true;
        EXPECT_TRUE(done) << done.error().message();
    });
    int batches = 0;
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        hook(**connection, removal_hooked);
        lumora::store::BatchPacing pacing;
        pacing.transaction_time = std::chrono::milliseconds(0);
        pacing.pause = std::chrono::milliseconds(0);
        // After each batch, until the upkeep has committed once more (or is done): the two alternate.
        pacing.after_batch = [&] {
            ++batches;
            const int seen = upkeep_commits;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (upkeep_commits == seen && !upkeep_done && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        start.set_value();
        auto removed = lumora::store::delete_rows_in_timed_batches(**connection, "removed", "SELECT id FROM removed",
                                                                   {}, pacing, 50);
        sqlite3_wal_hook((*connection)->handle(), nullptr, nullptr);
        sqlite3_wal_autocheckpoint((*connection)->handle(), 1000);
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_EQ(*removed, 1000);
    }
    upkeep_round.join();
    EXPECT_TRUE(refusals.empty()) << refusals.size() << " refused, the first: " << refusals.front();
    EXPECT_GE(batches, 20);
    EXPECT_GE(upkeep_commits.load(), 150);
    EXPECT_GE(written, 170);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM beside"), written);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_changes"), 0);
    for (const char* query : {"informe", "informe curso", "reunión factura ventas"}) {
        expect_same_order(query, 10, small_heads, false);
        expect_same_order(query, 10, small_heads, false, {"Email"});
    }
}


// Another background writer holds the turn when a stopped round of the upkeep asks for it: the round waits for the
// turn and writes what it writes when nothing else is in its way, and stops only where it looks for the stop (before
// its next word, after its first notes). The turn is let go only once the round waits for it.
TEST_F(FtsHeadsTest, AStoppedRoundWaitingForAnotherWritersTurnStillWritesUpToWhereItStops) {
    const auto hold = hold_upkeep(*pool_);
    ASSERT_TRUE(hold);
    auto& turn = lumora::store::background_turn(pool_->options().database_file);
    // Holds the turn on a thread of its own until a writer waits for it.
    auto hold_turn_until_asked = [&turn] {
        std::promise<void> taken;
        auto ready = taken.get_future();
        std::thread holder([&turn, taken = std::move(taken)]() mutable {
            const auto held = turn.take(std::chrono::milliseconds(0));
            taken.set_value();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (turn.waiting() == 0 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ready.wait();
        return holder;
    };
    std::atomic<bool> stop = false;
    auto stopped_round = [&](const std::function<void(std::string_view)>& before_word) -> core::Result<void> {
        auto connection = pool_->acquire();
        if (!connection) return core::fail(connection.error());
        return lumora::store::refresh_fts_heads(**connection, small_heads, &stop, before_word);
    };

    // Stopped as the first word is about to be read: its head is stored all the same, and no other word is started.
    run(*pool_, "UPDATE unified_chunks_heads_state SET scanned = NULL");
    std::thread holder;
    auto stop_at_first_word = [&](std::string_view) {
        if (stop) return;
        holder = hold_turn_until_asked();
        stop = true;
    };
    auto done = stopped_round(stop_at_first_word);
    ASSERT_TRUE(holder.joinable());
    holder.join();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms WHERE scope = ''"), 1);

    // Stopped before it starts: its first notes are applied.
    insert_rows(3001, 3200, 47);
    const auto pending = count_of("SELECT COUNT(*) FROM unified_chunks_changes");
    ASSERT_GT(pending, 0);
    holder = hold_turn_until_asked();
    done = stopped_round({});
    holder.join();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_LT(count_of("SELECT COUNT(*) FROM unified_chunks_changes"), pending);
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM unified_chunks_head_terms WHERE scope = ''"), 1);
}

}  // namespace
