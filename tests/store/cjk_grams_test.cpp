// The CJK gram index of the chunk texts: the tokens it writes, the expressions that look words up in it, and the
// rows following their chunks (built once for an older file, removed with their chunks).
#include "store/cjk_grams.h"

#include <gtest/gtest.h>

#include "store/embedding_rows.h"
#include "store_fixture.h"

namespace {

using namespace store_test;
using lumora::store::cjk_gram_query;
using lumora::store::cjk_grams;

TEST(CjkGrams, EveryCharacterOfARunStartsOneTokenInOrder) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"会議の議事録", "会議 議の の議 議事 事録 録"},
        {"愛", "愛"},
        // Punctuation, blanks, Latin letters and digits end a run.
        {"会議、議事録。", "会議 議 議事 事録 録"},
        {"Excelファイル3回", "ファ ァイ イル ル 回"},
        // The long vowel mark is not of these scripts: it splits a katakana word as it splits the query's.
        {"コーヒー", "コ ヒ"},
        {"회의록 보냅니다", "회의 의록 록 보냅 냅니 니다 다"},
        {"informe trimestral", ""},
        // Ill-formed bytes end a run instead of joining its neighbours.
        {"会\xff議", "会 議"},
    };
    for (const auto& [text, grams] : cases) EXPECT_EQ(cjk_grams(text), grams) << text;
}

TEST(CjkGrams, AWordIsThePhraseOfItsBigramsPerPieceAndAnyWordMatches) {
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"議事録"}, R"(("議事 事録"))"},
        {{"愛"}, R"(("愛"*))"},
        {{"コーヒー"}, R"(("コ"* AND "ヒ"*))"},
        {{"会議", "議事録"}, R"(("会議") OR ("議事 事録"))"},
        // A word with nothing to look up in the index: every text must be read.
        {{"議事録", "ー"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [words, expression] : cases) EXPECT_EQ(cjk_gram_query(words), expression) << words.size();
}

class CjkGramsTest : public StoreTest {
protected:
    std::vector<std::int64_t> matching(DbPool& pool, const std::vector<std::string>& words) {
        std::vector<std::int64_t> ids;
        auto connection = pool.acquire();
        EXPECT_TRUE(connection);
        auto rows = (*connection)->fetch_all(
            "SELECT rowid FROM unified_chunks_cjk WHERE unified_chunks_cjk MATCH ? ORDER BY rowid",
            {cjk_gram_query(words).value()});
        EXPECT_TRUE(rows) << rows.error().message();
        for (const auto& row : rows.value_or(std::vector<lumora::store::Row>{}))
            ids.push_back(std::get<std::int64_t>(row.at(0)));
        return ids;
    }
};

TEST_F(CjkGramsTest, RowsAreBuiltOnceForAnOlderFileAndLeaveWithTheirChunks) {
    std::int64_t minutes = 0, weather = 0, titled = 0;
    {
        auto pool = open_schema();
        ASSERT_TRUE(pool);
        minutes = write_chunk(*pool, {.content_id = "a", .text = "昨日の会議の議事録を送ります。"});
        weather = write_chunk(*pool, {.content_id = "b", .source_type = "Email", .text = "東京の天気は晴れです。"});
        titled = write_chunk(*pool, {.content_id = "c", .text = "sin texto japonés", .section_title = "議事録"});
        write_chunk(*pool, {.content_id = "d", .text = "informe trimestral"});
        // The file as the version before the gram index left it.
        run(*pool, "DROP TABLE unified_chunks_cjk");
        run(*pool, "PRAGMA user_version = 8");
    }
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    EXPECT_EQ(scalar(*pool, "PRAGMA user_version"), 9);
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_cjk"), 3);
    EXPECT_EQ(matching(*pool, {"議事録"}), (std::vector<std::int64_t>{minutes, titled}));
    EXPECT_EQ(matching(*pool, {"晴れ", "会議"}), (std::vector<std::int64_t>{minutes, weather}));
    EXPECT_TRUE(matching(*pool, {"大阪"}).empty());

    // Removed with the chunk, whether one item's chunks go or a whole type's (as the writers that drop a type do).
    ASSERT_TRUE(lumora::store::delete_content_embeddings(*pool, "a", "LocalFile"));
    {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute(lumora::store::delete_cjk_grams_of_type_sql, {"Email"}));
        ASSERT_TRUE((*connection)->execute("DELETE FROM unified_embeddings WHERE source_type = 'Email'"));
    }
    EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM unified_chunks_cjk"), 1);
    EXPECT_EQ(scalar(*pool, "SELECT rowid FROM unified_chunks_cjk"), titled);
}

}  // namespace
