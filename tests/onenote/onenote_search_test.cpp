// Page search: the keyword expression (every word quoted), the query terms, keyword search folded per page with
// normalised scores, and the hybrid search's per-page fold with its fallback for pages missing locally.
#include <fmt/format.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "onenote/onenote_search.h"
#include "onenote_fixture.h"
#include "search/hybrid_search.h"
#include "store/fts_heads.h"
#include "store/row.h"
#include "store/unified_store.h"

namespace onenote_test {
namespace {

using lumora::onenote::OneNoteSearchService;

// Inside double quotes FTS5 reads a word as plain text, so AND, NOT and NEAR lose their meaning as
// operators, and OR lets a row match on a single word. Punctuation separates words and is dropped,
// while underscores, digits and accented letters stay and the case is kept. A query without words
// gives an empty expression.
TEST(OneNoteQueryText, KeywordExpressionQuotesEveryWord) {
    struct Case {
        const char* query;
        const char* expected;
    };
    const Case cases[] = {
        {"plan de estudios", R"("plan" OR "de" OR "estudios")"},
        // Operators typed by the user are words like any other.
        {"cats AND NOT dogs", R"("cats" OR "AND" OR "NOT" OR "dogs")"},
        {"NEAR", R"("NEAR")"},
        {"\"quoted\" (paren) x*", R"("quoted" OR "paren" OR "x")"},
        {"año_2024 señal", R"("año_2024" OR "señal")"},
        {" ¿?!.,;: ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lumora::onenote::build_fts_or_query(c.query), c.expected) << c.query;
    }
}

// Unlike the keyword expression, terms are split at spaces only, so "plan," keeps its comma and
// "¿qué?" its marks. Length is counted in UTF-8 bytes: "x" is one byte and is dropped, "é" is two
// and stays. Lowercasing covers accented letters too.
TEST(OneNoteQueryText, QueryTermsAreTheLowercasedWordsOfTwoBytesOrMore) {
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Hola Mundo x", {"hola", "mundo"}},
        {"el plan de estudios", {"el", "plan", "de", "estudios"}},
        {"a b c", {}},
        {"é ÁRBOL", {"é", "árbol"}},  // a one-letter word of two bytes counts
        {"plan plan, ¿qué?", {"plan", "plan,", "¿qué?"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lumora::onenote::collect_query_terms(c.query), c.expected) << c.query;
    }
}

// p1 has five chunks with scores 0.2, 0.9, 0.5, 0.9 and 0.1, mixed with other pages. The fold
// counts all five and keeps "b", the first at 0.9; "d" has the same score and does not replace it.
TEST(OneNoteHitFold, ChunksFoldIntoPagesKeepingTheFirstBestChunk) {
    auto hit = [](const char* page, float score, const char* text) {
        lumora::search::RankedChunk chunk;
        chunk.content_id = page;
        chunk.score = score;
        chunk.chunk_text = text;
        chunk.source_name = std::string("label ") + page;
        // The same number for every hit, so a note_id of 77 can only come from the hit, and 5 only
        // from the stored details.
        chunk.local_id = 77;
        return chunk;
    };
    const std::vector<lumora::search::RankedChunk> hits = {
        hit("p1", 0.2F, "a"), hit("p2", 0.4F, "x"), hit("p1", 0.9F, "b"), hit("p3", 0.8F, "y"),
        hit("p1", 0.5F, "c"), hit("p1", 0.9F, "d"), hit("p4", 0.6F, "z"), hit("p1", 0.1F, "e")};
    // Details are keyed by page id. p2 and p4 have neither a date nor a web address, which the
    // fold has to accept.
    std::unordered_map<std::string, lumora::onenote::PageDetails> details;
    details["p1"] = {5, "Plan", "Sección", "Libreta", "2024-01-01", "https://x/p1"};
    details["p2"] = {6, "Notas", "S", "L", std::nullopt, std::nullopt};
    details["p4"] = {8, "Otra", "S", "L", std::nullopt, std::nullopt};
    auto pages = lumora::onenote::fold_chunk_hits(hits, details, {"plan"});
    // Ordering is a separate step, done in place from the highest score down: p1 0.9, p3 0.8, p4
    // 0.6, p2 0.4.
    lumora::onenote::sort_page_hits(pages);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].page_id, "p1");
    EXPECT_EQ(pages[0].chunk_count, 5u);
    EXPECT_FLOAT_EQ(pages[0].score, 0.9F);
    EXPECT_EQ(pages[0].content, "b");
    EXPECT_EQ(pages[0].note_id, 5);
    // p3 is not stored: the hit names it.
    EXPECT_EQ(pages[1].page_id, "p3");
    EXPECT_EQ(pages[1].title, "label p3");
    EXPECT_EQ(pages[1].note_id, 77);
    EXPECT_EQ(pages[1].section_name, "");
    EXPECT_EQ(pages[2].page_id, "p4");
    EXPECT_EQ(pages[3].page_id, "p2");
    // The terms are copied from the query without checking them against the page: neither "Notas"
    // nor the chunk text "x" contains "plan".
    EXPECT_EQ(pages[3].matched_keywords, (std::vector<std::string>{"plan"}));
}

// Both pages start with empty content and no chunks; each test adds the chunks it needs.
class OneNoteSearchTest : public OneNoteFixture {
protected:
    OneNoteSearchTest() {
        notebook("nb", "Trabajo");
        section("s1", "nb", "Proyectos");
        page("p1", "s1", "nb", "Plan anual", "");
        page("p2", "s1", "nb", "Notas", "");
    }
    // The text embedded need not be the page's content. What has to agree is the last argument and
    // the stored row, and content_of reads that just before the call. A second call for the same
    // page replaces its chunks.
    void chunks(const std::string& page_id, const std::string& text) {
        ASSERT_TRUE(lumora::onenote::embed_onenote_page(*pool, lumora::graph::AccountFence::current(), embedder, page_id, text, content_of(page_id)));
    }
};

// With one token per byte, p1's text is 1400 + 11 + 200 + 23 = 1634 tokens, cut into [0,1500) and
// [1350,1634). Both windows match, yet the page must come back once, so two pages make two hits.
TEST_F(OneNoteSearchTest, KeywordSearchGivesOnePagePerHitWithNormalisedScores) {
    // p1: two chunks, the second mentions the word twice; p2 once.
    chunks("p1", std::string(1400, ' ') + "presupuesto" + std::string(200, ' ') + "presupuesto presupuesto");
    chunks("p2", "el presupuesto de marketing");
    const OneNoteSearchService service(*pool, nullptr, 100);
    // "NOT" goes in as an ordinary word. No chunk contains it, but the words are joined by OR, so
    // it excludes nothing, and it is still listed among the matched keywords.
    auto hits = service.fts_search("Presupuesto NOT");
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 2u);
    // Scores are stretched over the result set: the best hit gets 1 and the weakest 0. A 0
    // therefore marks the last of the matches, not a page without a match.
    EXPECT_FLOAT_EQ((*hits)[0].score, 1.0F);
    EXPECT_FLOAT_EQ((*hits)[1].score, 0.0F);
    for (const auto& hit : *hits) {
        EXPECT_EQ(hit.matched_keywords, (std::vector<std::string>{"presupuesto", "not"}));
        EXPECT_EQ(hit.section_name, "Proyectos");
        EXPECT_EQ(hit.notebook_name, "Trabajo");
    }
    // Twelve characters are exactly the opening brace, the page_id key, the colon and the quote of
    // its value, so this fixes page_id as the first key and its value as a string.
    EXPECT_EQ(lumora::onenote::search_result_json((*hits)[0]).dump().substr(0, 12), R"({"page_id":")");

    // A single matching chunk scores 1; a query without words runs nothing.
    auto single = service.fts_search("marketing");
    ASSERT_TRUE(single);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ((*single)[0].page_id, "p2");
    EXPECT_FLOAT_EQ((*single)[0].score, 1.0F);
    // Punctuation alone leaves no word to search for; the answer is a success with an empty list,
    // not an error.
    auto none = service.fts_search("?? ..");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(OneNoteSearchTest, KeywordSearchLeavesOutPagesWhoseSectionIsMissing) {
    chunks("p1", "informe trimestral");
    // Lets the next statement point the page at a section that does not exist. SQLite keeps this
    // setting per connection, so the update has to run on the same one.
    exec("PRAGMA foreign_keys = OFF");
    exec("UPDATE onenote_pages SET section_id = 'gone' WHERE id = 'p1'");
    const OneNoteSearchService service(*pool, nullptr, 100);
    auto hits = service.fts_search("informe");
    ASSERT_TRUE(hits);
    // The chunk still matches, but keyword search needs the section row to give a hit. The hybrid
    // search instead falls back to what the hit itself carries.
    EXPECT_TRUE(hits->empty());
}

TEST_F(OneNoteSearchTest, HybridSearchFoldsChunksPerPageAndFallsBackToTheHitForMissingPages) {
    chunks("p1", "reunión de presupuesto");
    // Without a hybrid search object, search answers with an empty list and no error, even though
    // a matching chunk is stored.
    const OneNoteSearchService without(*pool, nullptr, 20);
    auto empty = without.search("presupuesto");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto hybrid = std::make_shared<lumora::search::HybridSearch>(
        pool, std::make_shared<lumora::store::UnifiedStore>(pool), generator, nullptr);
    const OneNoteSearchService service(*pool, hybrid, 20);
    auto hits = service.search("presupuesto");
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].page_id, "p1");
    EXPECT_EQ((*hits)[0].title, "Plan anual");
    EXPECT_EQ((*hits)[0].content, "reunión de presupuesto");
    EXPECT_EQ((*hits)[0].chunk_count, 1u);

    // The page row goes while its chunks stay: the hit itself names the page.
    exec("DELETE FROM onenote_pages WHERE id = 'p1'");
    auto orphan = service.search("presupuesto");
    ASSERT_TRUE(orphan);
    ASSERT_EQ(orphan->size(), 1u);
    // Names without a source become empty strings, while the web address stays unset, so callers
    // can tell that there is no link.
    EXPECT_EQ((*orphan)[0].section_name, "");
    EXPECT_EQ((*orphan)[0].notebook_name, "");
    EXPECT_FALSE((*orphan)[0].web_url.has_value());
}

// Keyword rows of skewed words: most of them files, a few hundred note pages, so that the common words have heads
// and the pages are a small share of every word's rows.
void fill_keyword_rows(lumora::store::DbPool& pool, int files, int pages, const std::function<void(int)>& on_page) {
    // The order sets how common each word is: the geometric draw favours the low indexes, so about
    // 36 of 100 words are "informe" and fewer than 2 are "plazo". The remainder by 8 below brings
    // larger draws back into the list.
    const char* words[] = {"informe", "curso", "reunión", "presupuesto", "ventas", "cliente", "proyecto", "plazo"};
    // The fixed seed gives the same rows on every run with the same standard library.
    std::mt19937 rng(11);
    std::geometric_distribution<int> skew(0.35);
    // Lengths run from 3 to 50 words because bm25 weighs a match by the length of its row; equal
    // lengths would leave that part untested.
    std::uniform_int_distribution<int> length(3, 50);
    auto connection = pool.acquire();
    ASSERT_TRUE(connection);
    // One transaction for all the inserts, so they are not committed one by one. on_page runs
    // while it holds the write lock, so the callback must not write through another connection.
    auto transaction = (*connection)->begin_immediate();
    ASSERT_TRUE(transaction);
    for (int i = 0; i < files + pages; ++i) {
        std::string text;
        for (int w = length(rng); w > 0; --w) text += std::string(text.empty() ? "" : " ") + words[skew(rng) % 8];
        // Spreads the pages evenly: 6000 files and 300 pages give a step of 21, so rows 0, 21, 42
        // and so on are pages. The second condition matters when the division leaves a remainder:
        // 10 files and 4 pages give a step of 3 and five multiples below 14, and it drops the
        // fifth. pages must be above zero.
        const bool page = i % ((files + pages) / pages) == 0 && i / ((files + pages) / pages) < pages;
        const std::string id = page ? fmt::format("pg{}", i) : fmt::format("file{}", i);
        // Writes keyword rows only, with no chunks or vectors behind them. Row ids start at 1.
        ASSERT_TRUE((*connection)->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) "
                                           "VALUES (?, ?, ?, ?)",
                                           {std::int64_t(i + 1), text, id, page ? "OneNotePage" : "LocalFile"}));
        if (page) on_page(i);
    }
    ASSERT_TRUE(transaction->commit());
}

TEST_F(OneNoteSearchTest, KeywordSearchIsTheBm25OrderOfThePageRows) {
    std::vector<int> page_rows;
    fill_keyword_rows(*pool, 6000, 300, [&](int i) { page_rows.push_back(i); });
    // The page rows are written after the fill has committed, since the callback only collects
    // their numbers. Without them the search would find no section to join and leave every page
    // out.
    for (const int i : page_rows) page(fmt::format("pg{}", i), "s1", "nb", fmt::format("Página {}", i), "");
    {
        // The braces end the use of this connection before the searches take theirs.
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(lumora::store::refresh_fts_heads(**connection));  // as the background upkeep does
    }
    const OneNoteSearchService service(*pool, nullptr, 20);
    // A very common word, two common ones, two rare ones, and a word paired with one that no row
    // contains.
    for (const char* query : {"informe", "informe curso", "plazo proyecto", "ventas inexistente"}) {
        SCOPED_TRACE(query);
        // FTS5's own bm25() over every page row, the first chunk of each page.
        auto rows = [&] {
            auto connection = pool->acquire().value();
            // FTS5 gives better matches a lower bm25 value, so ascending order puts the best
            // first. The source filter limits the rows returned, but bm25 still takes its word and
            // length statistics from the whole table, files included, and the service has to score
            // the same way.
            return connection->fetch_all(
                "SELECT content_id, bm25(unified_chunks_fts) AS score FROM unified_chunks_fts WHERE source_type = "
                "'OneNotePage' AND unified_chunks_fts MATCH ? ORDER BY score, rowid",
                {lumora::onenote::build_fts_or_query(query)});
        }();
        ASSERT_TRUE(rows);
        std::vector<std::pair<std::string, double>> expected;
        std::map<std::string, double> score_of;
        for (const auto& row : *rows) {
            const auto id = *row.get<std::string>("content_id");
            // emplace succeeds only for a page's first row, which is its best, as the rows come
            // sorted. It runs before the size check, so score_of covers every matching page while
            // expected stops at 20, the limit given to the service.
            if (score_of.emplace(id, *row.get<double>("score")).second && expected.size() < 20) {
                expected.emplace_back(id, score_of[id]);
            }
        }
        auto hits = service.fts_search(query);
        ASSERT_TRUE(hits) << hits.error().message();
        ASSERT_EQ(hits->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Rows of equal score may come in either order.
            if ((*hits)[i].page_id != expected[i].first) {
                // Compares raw bm25 values, not the normalised score of the hit: the page found
                // here must be as good as the one expected in this place. at() throws for a page
                // that matched nothing, which also fails the test.
                EXPECT_NEAR(score_of.at((*hits)[i].page_id), expected[i].second, 1e-9) << "place " << i;
            }
        }
    }
}

}  // namespace
}  // namespace onenote_test
