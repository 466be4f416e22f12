// The Teams view's commands through the command table over a real database: list shapes, argument checking, the
// synchronisation settings, the searches and the retrieval switches.
#include <filesystem>

#include "commands_fixture.h"
#include "search/hybrid_search.h"
#include "store/connection.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "store/unified_store.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"

namespace commands_test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh database file in its own directory. Search is left out of the context
// until a test asks for it, so the commands can also be tried without it.
class TeamsCommandsTest : public CommandsFixture {
protected:
    TeamsCommandsTest() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        db = lumora::store::init_database(options).value();
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(lumora::store::ensure_pipeline_schema(*db));
        context.db = db.get();
    }
    // The assertions end this helper only; the calling test continues after a failure.
    void exec(const std::string& sql, std::initializer_list<lumora::store::Param> params = {}) {
        auto connection = db->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute(sql, params)) << sql;
    }
    std::int64_t count(const std::string& sql) {
        auto connection = db->acquire();
        return (*connection)->fetch_int(sql).value();
    }
    // The search and its store share the fixture's database, so embeddings made through the
    // commands land in the tables that count() reads. The generator from the test support takes
    // the place of a real embedding model.
    void with_hybrid_search() {
        context.search = std::make_shared<lumora::search::HybridSearch>(
            db, std::make_shared<lumora::store::UnifiedStore>(db),
            std::make_shared<testing_support::UnitVectorGenerator>(), nullptr);
    }
    // One channel message and one chat message, both containing the word informe, so a search for
    // it can find two and each source holds exactly one.
    void seed() {
        exec("INSERT INTO teams_groups (id, display_name) VALUES ('t1', 'Ventas')");
        exec("INSERT INTO teams_channels (id, team_id, display_name) VALUES ('ch1', 't1', 'General')");
        exec("INSERT INTO teams_chats (id, chat_type, topic) VALUES ('c1', 'group', 'Proyecto')");
        exec("INSERT INTO teams_messages (id, source_type, source_id, team_id, from_user_name, body_content, "
             "body_preview, created_date_time) VALUES ('m1', 'channel', 'ch1', 't1', 'Ana', "
             "'<p>El informe trimestral de ventas</p>', 'El informe', '2024-05-01T10:00:00Z')");
        exec("INSERT INTO teams_messages (id, source_type, source_id, from_user_name, body_content, body_preview, "
             "created_date_time) VALUES ('m2', 'chat', 'c1', 'Luis', '<p>Revisad el informe, por favor</p>', "
             "'Revisad', '2024-05-02T10:00:00Z')");
    }

    // Declared before db so that the fixture lets go of its database before the directory is
    // removed.
    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> db;
};

TEST_F(TeamsCommandsTest, ListsAndStatisticsAnswerTheirRecords) {
    seed();
    const auto teams = value("teams_get_teams");
    ASSERT_EQ(teams.size(), 1u);
    // Only m1 belongs to the channel; m2 is a chat message and counts solely in the overall total
    // of 2 below.
    EXPECT_EQ(teams[0]["channels"][0]["message_count"], 1);
    const auto chats = value("teams_get_chats");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["last_message_preview"], "Revisad");
    EXPECT_EQ(value("teams_get_stats")["total_messages"], 2);

    // A null teamIds is accepted like an absent one, which leaves the chat filter alone to choose
    // m2. Pages are numbered from 0.
    const auto page = value("teams_get_messages", {{"teamIds", nullptr}, {"chatIds", {"c1"}}, {"page", 0}, {"pageSize", 10}});
    ASSERT_EQ(page.size(), 1u);
    // For a chat message the source name is the chat's topic.
    EXPECT_EQ(page[0]["source_name"], "Proyecto");
}

TEST_F(TeamsCommandsTest, MessageBodiesAreCleanedBeforeTheyAreShown) {
    seed();
    // Written straight into the table, so the markup reaches the read command unaltered and the
    // cleaning has to happen there.
    exec("UPDATE teams_messages SET body_content = '<p>Mira <img src=\"x\" onerror=\"steal()\"><iframe "
         "src=\"https://evil\"></iframe>esto</p>' WHERE id = 'm2'");
    const auto page = value("teams_get_messages", {{"chatIds", {"c1"}}, {"page", 0}, {"pageSize", 10}});
    ASSERT_EQ(page.size(), 1u);
    const auto body = page[0]["body_content"].get<std::string>();
    // The readable text must survive; without this check, an empty body would satisfy the loop
    // below.
    EXPECT_NE(body.find("esto"), std::string::npos) << body;
    for (const auto* kept_out : {"onerror", "iframe", "evil"}) {
        EXPECT_EQ(body.find(kept_out), std::string::npos) << kept_out << " in " << body;
    }
}

TEST_F(TeamsCommandsTest, MessagePagesRefuseIllTypedArguments) {
    struct Case {
        core::Json args;
        const char* key;
    };
    // In turn: a missing key, a whole number written as a float, a number in quotes, and a list
    // with an element of the wrong type. The error must name the key at fault, so the first case
    // expects pageSize although page is valid.
    const Case cases[] = {
        {{{"page", 0}}, "pageSize"},
        {{{"page", 1.0}, {"pageSize", 10}}, "page"},
        {{{"page", "0"}, {"pageSize", 10}}, "page"},
        {{{"page", 0}, {"pageSize", 10}, {"chatIds", {1}}}, "chatIds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_TRUE(error("teams_get_messages", c.args)
                        .starts_with(fmt::format("invalid args `{}` for command `teams_get_messages`", c.key)));
    }
}

TEST_F(TeamsCommandsTest, SyncSettingsAreCheckedSavedAndReadBack) {
    // 6 is just under the limit of 7. The refused value is not kept, so the next read still gives
    // 15.
    EXPECT_EQ(error("teams_update_sync_config", {{"config", {{"history_days", 6}}}}), "Minimum history days is 7");
    EXPECT_EQ(value("teams_get_sync_config")["history_days"], 15);

    // Every field may be omitted, so an empty object is a valid update.
    EXPECT_EQ(value("teams_update_sync_config", {{"config", core::Json::object()}}), nullptr);
    // 7 is the lowest number of days accepted. The negative interval is not refused and reads back
    // as -5.
    EXPECT_EQ(value("teams_update_sync_config",
                    {{"config", {{"include_files", true}, {"history_days", 7}, {"sync_interval_minutes", -5}}}}),
              nullptr);
    EXPECT_EQ(value("teams_get_sync_config").dump(),
              R"({"include_chats":true,"include_channels":true,"include_files":true,"history_days":7,)"
              R"("sync_interval_minutes":-5})");
    // Looks at the saved configuration too, since the read command alone would not show that the
    // change was written.
    EXPECT_EQ(stored_config().integrations.teams_sync.history_days, 7);

    EXPECT_TRUE(error("teams_update_sync_config", {{"config", {{"include_chats", "yes"}}}})
                    .starts_with("invalid args `config` for command `teams_update_sync_config`"));
}

TEST_F(TeamsCommandsTest, AFailedSaveLeavesTheSettingsInForceUnchanged) {
    // Puts a directory where the configuration file belongs. The entry inside keeps it from being
    // empty, so a file can neither be written at that path nor renamed over it.
    const fs::path file = *folders.app_config_path();
    fs::remove(file);
    fs::create_directories(file / "blocker");
    EXPECT_TRUE(error("teams_update_sync_config", {{"config", {{"history_days", 30}}}})
                    .starts_with("Failed to save config: "));
    // Memory and file agree: the failed change is not in force.
    EXPECT_EQ(value("teams_get_sync_config")["history_days"], 15);
}

TEST_F(TeamsCommandsTest, SearchesAnswerResultRecords) {
    seed();
    with_hybrid_search();
    // Each command returns how many embeddings it made: one for the single message in each source.
    EXPECT_EQ(value("teams_generate_channel_embeddings", {{"channelId", "ch1"}}), 1);
    EXPECT_EQ(value("teams_generate_chat_embeddings", {{"chatId", "c1"}}), 1);
    // The rebuild takes in both messages and comes before the keyword search, which relies on the
    // index.
    EXPECT_EQ(value("teams_rebuild_fts_index"), 2);

    // AND and NOT are operators in full-text syntax, and a query ending in them would be
    // malformed. They are treated as ordinary words in lower case, and one matching word is
    // enough: neither message contains "and" or "not", yet both are found.
    const auto keyword = value("teams_fts_search", {{"query", "informe AND NOT"}});
    ASSERT_EQ(keyword.size(), 2u);
    EXPECT_EQ(keyword[0]["matched_keywords"], core::Json::array({"informe", "and", "not"}));
    EXPECT_EQ(value("teams_fts_search", {{"query", ""}}), core::Json::array());

    const auto hybrid = value("teams_rag_search", {{"query", "informe"}});
    EXPECT_EQ(hybrid.size(), 2u);
    // Without a search service the hybrid search answers an empty list, whereas generating
    // embeddings reports an error, as the next test shows.
    context.search.reset();
    EXPECT_EQ(value("teams_rag_search", {{"query", "informe"}}), core::Json::array());
    EXPECT_TRUE(error("teams_fts_search").starts_with("invalid args `query` for command `teams_fts_search`"));
}

TEST_F(TeamsCommandsTest, RetrievalSwitchesAndEmbeddingCommands) {
    seed();
    // Called before with_hybrid_search(), so the context has nothing to make embeddings with.
    EXPECT_EQ(error("teams_generate_chat_embeddings", {{"chatId", "c1"}}), "Embeddings manager not available");
    with_hybrid_search();
    EXPECT_EQ(value("teams_regenerate_chat_embeddings", {{"chatId", "c1"}}), 1);
    EXPECT_EQ(value("teams_set_chat_rag_enabled", {{"chatId", "c1"}, {"enabled", true}}), nullptr);
    EXPECT_EQ(count("SELECT include_in_rag FROM teams_chats WHERE id = 'c1'"), 1);
    // Switching a chat off also deletes its embeddings, so the table, which held the regenerated
    // one, is empty afterwards.
    EXPECT_EQ(value("teams_set_chat_rag_enabled", {{"chatId", "c1"}, {"enabled", false}}), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings"), 0);
    // The channel was never embedded in this test; deleting nothing is a success that returns 0.
    EXPECT_EQ(value("teams_delete_channel_embeddings", {{"channelId", "ch1"}}), 0);
    EXPECT_EQ(value("teams_set_channel_rag_enabled", {{"channelId", "ch1"}, {"enabled", true}}), nullptr);
    // The switch has no default: leaving out enabled is an error, not a silent off.
    EXPECT_TRUE(error("teams_set_channel_rag_enabled", {{"channelId", "ch1"}})
                    .starts_with("invalid args `enabled` for command `teams_set_channel_rag_enabled`"));
}

}  // namespace
}  // namespace commands_test
