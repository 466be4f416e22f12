// The Teams search service over a real index: keyword search with operator words, one hit per message with the
// most relevant chunk, the details of chats and channels, and the hybrid search's source filter and fallback for
// chunks whose message row is gone.
#include <algorithm>

#include "search/hybrid_search.h"
#include "store/unified_store.h"
#include "support/unit_embedder.h"
#include "teams/teams_embedding.h"
#include "teams/teams_search.h"
#include "teams_fixture.h"

namespace teams_test {
namespace {

using namespace lumora::teams;

class TeamsSearchTest : public ::testing::Test, public TeamsDatabase {
protected:
    TeamsSearchTest() {
        team("t1", "Ventas");
        channel("ch1", "t1", "General");
        chat("c1");
        member("c1", "Ana");
        member("c1", "Luis");
        chat("c2", "Proyecto");
        store("m1", "chat", "c1", std::nullopt, "informe de ventas del trimestre");
        store("m2", "channel", "ch1", "t1", "el informe informe informe");
        store("m3", "chat", "c2", std::nullopt, "informe borrado");
        exec("DELETE FROM teams_messages WHERE id = 'm3'");
    }
    void store(const std::string& id, const std::string& type, const std::string& source,
               std::optional<std::string> team_id, const std::string& text) {
        message({.id = id, .source_type = type, .source_id = source, .team_id = team_id, .web_url = "https://t/" + id});
        ASSERT_GT(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder, id, text, stored_body), 0u);
    }
    std::shared_ptr<lumora::search::HybridSearch> hybrid() {
        return std::make_shared<lumora::search::HybridSearch>(
            pool, std::make_shared<lumora::store::UnifiedStore>(pool),
            std::make_shared<testing_support::UnitVectorGenerator>(), nullptr);
    }

    TeamsEmbedder embedder{std::make_shared<testing_support::ByteChunkTokenizer>(),
                           std::make_shared<testing_support::UnitVectorGenerator>()};
};

TEST_F(TeamsSearchTest, KeywordSearchTreatsOperatorWordsAsWordsAndDropsChunksOfDeletedMessages) {
    TeamsSearchService service(pool, nullptr, std::nullopt, 100);
    for (const char* query : {"informe AND", "NOT informe", "informe OR", "\"informe"}) {
        SCOPED_TRACE(query);
        auto hits = service.fts_only_search(query);
        ASSERT_TRUE(hits) << hits.error().message();
        ASSERT_EQ(hits->size(), 2u);
        // The message that repeats the word ranks first; bm25 scores are negative, most relevant lowest.
        EXPECT_EQ((*hits)[0].message_id, "m2");
        EXPECT_LT((*hits)[0].score, (*hits)[1].score);
        EXPECT_LT((*hits)[1].score, 0.0F);
    }
    EXPECT_TRUE(service.fts_only_search("... !!").value().empty());
}

TEST_F(TeamsSearchTest, HitsCarryTheirChatOrChannelDetails) {
    TeamsSearchService service(pool, nullptr, std::nullopt, 100);
    auto hits = service.fts_only_search("Informe x").value();
    ASSERT_EQ(hits.size(), 2u);
    const auto& channel_hit = hits[0];
    EXPECT_EQ(channel_hit.source_name, "General");
    EXPECT_EQ(channel_hit.team_name, "Ventas");
    EXPECT_EQ(channel_hit.content_preview, "el informe informe informe");
    EXPECT_EQ(channel_hit.chunk_count, 1u);
    const auto& chat_hit = hits[1];
    EXPECT_TRUE(chat_hit.source_name == "Ana, Luis" || chat_hit.source_name == "Luis, Ana") << chat_hit.source_name;
    EXPECT_FALSE(chat_hit.team_name.has_value());
    EXPECT_EQ(chat_hit.numeric_id, count("SELECT rowid FROM teams_messages WHERE id = 'm1'"));

    auto result = TeamsSearchHit(chat_hit).into_result();
    auto json = to_json(result);
    EXPECT_EQ(json["matched_keywords"], core::Json::array({"informe"}));
    EXPECT_EQ(json["web_url"], "https://t/m1");
    EXPECT_EQ(json["team_name"], nullptr);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"message_id", "source_type", "source_name", "team_name", "from_user_name",
                                              "content_preview", "created_date_time", "score", "web_url",
                                              "matched_keywords"}));
}

TEST_F(TeamsSearchTest, KeywordSearchKeepsTheFirstResultsInRankOrder) {
    TeamsSearchService service(pool, nullptr, std::nullopt, 1);
    auto hits = service.fts_only_search("informe").value();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].message_id, "m2");
}

TEST_F(TeamsSearchTest, KeywordSearchFindsMessagesRankedBelowManyChunksOfOtherSources) {
    // 300 short mail chunks that match better than any message; the messages still come back, best first.
    for (int i = 0; i < 300; ++i) {
        exec("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (" +
             std::to_string(100'000 + i) + ", 'informe informe', 'mail" + std::to_string(i) + "', 'Email')");
    }
    auto hits = TeamsSearchService(pool, nullptr, std::nullopt, 5).fts_only_search("informe");
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0].message_id, "m2");
    EXPECT_EQ((*hits)[1].message_id, "m1");
}

TEST_F(TeamsSearchTest, AKeywordHitWhoseChunkRowIsDamagedIsLeftOutAndTheOthersStillCome) {
    // A message chunk whose content id was stored as a number: it is not read as the text "42".
    exec("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES "
         "(200000, 'informe informe informe informe', 42, 'TeamsMessage')");
    auto hits = TeamsSearchService(pool, nullptr, std::nullopt, 5).fts_only_search("informe");
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0].message_id, "m2");
    EXPECT_EQ((*hits)[1].message_id, "m1");
}

TEST_F(TeamsSearchTest, HybridSearchFallsBackForMissingRowsAndFiltersBySource) {
    EXPECT_TRUE(TeamsSearchService(pool, nullptr, std::nullopt, 20).search("informe").value().empty());

    auto all = TeamsSearchService(pool, hybrid(), std::nullopt, 20).search("informe").value();
    ASSERT_EQ(all.size(), 3u);
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].score, all[i].score);
    const auto orphan = std::ranges::find(all, std::string("m3"), &TeamsSearchHit::message_id);
    ASSERT_NE(orphan, all.end());
    EXPECT_EQ(orphan->source_type, "");
    EXPECT_EQ(orphan->from_user_name, "");
    EXPECT_FALSE(orphan->created_date_time.has_value());
    EXPECT_GT(orphan->numeric_id, 0);
    EXPECT_EQ(std::move(TeamsSearchHit(*orphan)).into_result().created_date_time, "");

    auto in_chat = TeamsSearchService(pool, hybrid(), std::string("c1"), 20).search("informe").value();
    ASSERT_EQ(in_chat.size(), 1u);
    EXPECT_EQ(in_chat[0].message_id, "m1");
    EXPECT_EQ(in_chat[0].source_id, "c1");

    EXPECT_TRUE(TeamsSearchService(pool, hybrid(), std::string("nobody"), 20).search("informe").value().empty());
}

TEST(TeamsQueryTerms, WordsOfTwoBytesOrMoreAreLowerCasedInOrder) {
    EXPECT_EQ(collect_query_terms("Hola Mundo x"), (std::vector<std::string>{"hola", "mundo"}));
    EXPECT_EQ(collect_query_terms("ÉL él  "), (std::vector<std::string>{"él", "él"}));
    EXPECT_TRUE(collect_query_terms(" , ").empty());
    EXPECT_EQ(sql_placeholders_for_ids({"a", "b"}), (std::vector<std::string>{"?", "?"}));
}

}  // namespace
}  // namespace teams_test
