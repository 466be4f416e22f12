// The agent's Teams message search over the Teams search service: hits of the index, ranked, limited to one chat
// when the tool names it.
#include <nlohmann/json.hpp>

#include "auth/token_provider.h"
#include "search/hybrid_search.h"
#include "store/unified_store.h"
#include "support/unit_embedder.h"
#include "teams/teams_embedding.h"
#include "teams_fixture.h"
#include "tools/m365/m365_tools.h"

namespace teams_test {
namespace {

using namespace lumora;

class TeamsToolTest : public ::testing::Test, public TeamsDatabase {
protected:
    TeamsToolTest() {
        chat("c1", "Proyecto");
        chat("c2", "Otro");
        for (const auto& [id, source] : {std::pair{"m1", "c1"}, std::pair{"m2", "c2"}}) {
            message({.id = id, .source_id = source});
            EXPECT_EQ(teams::embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder, id, "informe trimestral listo", stored_body), 1u);
        }
        tools::M365ToolServices services;
        services.pool = pool;
        services.tokens = std::make_shared<auth::StaticTokenProvider>("t");
        services.search = std::make_shared<search::HybridSearch>(
            pool, std::make_shared<store::UnifiedStore>(pool), std::make_shared<testing_support::UnitVectorGenerator>(),
            nullptr);
        tools = std::make_shared<tools::M365Tools>(services);
    }
    core::Json search(tools::SearchMessagesRequest request) {
        return core::Json::parse(tools->search_messages(request, core::CancellationToken::never()));
    }

    teams::TeamsEmbedder embedder{std::make_shared<testing_support::ByteChunkTokenizer>(),
                                  std::make_shared<testing_support::UnitVectorGenerator>()};
    std::shared_ptr<tools::M365Tools> tools;
};

TEST_F(TeamsToolTest, MessagesFoundByTheIndexAreCitableAndNarrowedToTheChat) {
    auto all = search({.query = "informe"});
    ASSERT_EQ(all["count"], 2) << all.dump();
    EXPECT_TRUE(all["results"][0]["message_id"].is_number_integer());

    auto one = search({.query = "informe", .chat_id = "c2"});
    ASSERT_EQ(one["count"], 1) << one.dump();
    EXPECT_EQ(one["results"][0]["chat_title"], "Otro");
    EXPECT_EQ(one["results"][0]["message_id"], count("SELECT rowid FROM teams_messages WHERE id = 'm2'"));
}

// The channel and team filters choose before the index's ranking limits: a message of the named channel that the
// index does not rank (not embedded yet) is still found when other messages fill the ranking.
TEST_F(TeamsToolTest, TheChannelFilterChoosesBeforeTheRanking) {
    team("t1", "Ventas");
    channel("ch1", "t1", "General");
    message({.id = "m3", .source_type = "channel", .source_id = "ch1", .team_id = std::string("t1"),
             .body_content = std::string("<p>El informe de ventas</p>")});
    for (const auto& request : {tools::SearchMessagesRequest{.query = "informe", .channel = "general"},
                                tools::SearchMessagesRequest{.query = "informe", .team = "VENTAS"}}) {
        const auto found = search(request);
        ASSERT_EQ(found["count"], 1) << found.dump();
        EXPECT_EQ(found["results"][0]["message_id"], count("SELECT rowid FROM teams_messages WHERE id = 'm3'"));
    }
}

}  // namespace
}  // namespace teams_test
