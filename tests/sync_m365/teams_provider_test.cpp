// The Teams provider against a scripted tenant on the loopback Graph peer, through the pipeline's run.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <future>
#include <set>
#include <thread>

#include "m365_fixture.h"
#include "sync/m365/account_owner.h"
#include "sync/sync_contract.h"

namespace m365_test {
namespace {

using namespace lumora;

class TeamsProviderTest : public M365Test {
protected:
    void SetUp() override {
        M365Test::SetUp();
        tenant_.add_chat("chat-1", "group", "Proyecto", days_ago_text(1), {"Vaz", "Zuze", "Eva"});
        tenant_.add_chat_message("chat-1", {"c1", "Vaz", "<p>Hola equipo</p>", days_ago_text(2), std::nullopt});
        tenant_.add_chat_message("chat-1", {"c2", "Eva", "<p>Revisad el informe</p>", days_ago_text(1), std::nullopt});
        tenant_.add_chat_message("chat-1", {"sys", "", "<systemEventMessage/>", days_ago_text(1), std::nullopt});
        tenant_.add_chat_message("chat-1", {"old", "Vaz", "<p>Muy antiguo</p>", days_ago_text(40), std::nullopt});
        tenant_.add_team("team-1", "Ventas");
        tenant_.add_channel("team-1", "chan-1", "General");
        // More than one page: the listing follows next links.
        for (int i = 0; i < 60; ++i) {
            tenant_.add_channel_message("chan-1", {"k" + std::to_string(i), "Zuze",
                                                   "<p>Pedido " + std::to_string(i) + "</p>", days_ago_text(3, i),
                                                   std::nullopt});
        }
    }
    sync::DiscoveryResult discover(const sync::TeamsProvider& provider) {
        auto result = provider.discover(sync::SyncState::fresh(sync::IntegrationKind::Teams),
                                        core::CancellationToken::never());
        EXPECT_TRUE(result) << (result ? "" : result.error().message());
        return result ? std::move(*result) : sync::DiscoveryResult{};
    }
    pipeline::PipelineResult sync_teams(config::TeamsSyncConfig config = {}, pipeline::PipelineSettings settings = {}) {
        auto c = coordinator(settings);
        c->register_provider(teams_provider(config, bounds_));
        auto result = c->coordinator_run(sync::IntegrationKind::Teams);
        EXPECT_TRUE(result) << (result ? "" : result.error().chain());
        return result ? *result : pipeline::PipelineResult{};
    }
    // Every run a full read: for the cases of older messages that change in a chat whose newest one does not.
    void read_every_chat_each_run() { bounds_.full_read_every = std::chrono::seconds(0); }

    sync::TeamsListingBounds bounds_;
};

TEST_F(TeamsProviderTest, FirstRunStoresChatsMessagesAndChannelsBeyondOnePage) {
    sync_teams();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_type = 'chat'"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_type = 'channel'"), 60);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE remote_id IN ('sys', 'old')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_chats"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_chat_members WHERE chat_id = 'chat-1'"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_groups"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_channels WHERE team_id = 'team-1'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE has_embeddings = 1"), 62);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'TeamsMessage'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_chats WHERE has_embeddings = 1"), 1);

    const auto again = discover(*teams_provider());
    EXPECT_TRUE(again.new_items.empty());
    EXPECT_TRUE(again.updated_items.empty());
    EXPECT_EQ(again.unchanged_count, 63u);  // the chat and its 62 messages
}

// The chat itself is content of the index too, found through its topic and members. It is collected after the
// messages, also when they fill whole rounds of the pending limit (62 messages, rounds of 31).
TEST_F(TeamsProviderTest, ChatsAreEmbeddedAfterTheMessages) {
    pipeline::PipelineSettings settings;
    settings.pending_limit = 31;
    const auto result = sync_teams({}, settings);
    EXPECT_EQ(result.items_indexed, 63u);
    EXPECT_EQ(result.items_embedded, 63u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_chats WHERE has_embeddings = 1 AND needs_embedding = 0"), 1);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM unified_embeddings e JOIN teams_chats c ON c.rowid = e.local_id WHERE "
                     "e.source_type = 'TeamsChat' AND e.content_id = 'chat-1'"),
              0);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings e ON e.id = f.rowid WHERE "
                     "unified_chunks_fts MATCH 'Proyecto' AND e.source_type = 'TeamsChat'"),
              0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM "
                     "unified_embeddings WHERE source_type = 'TeamsChat')"),
              scalar("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'TeamsChat'"));
    // Nothing is left for the next run.
    EXPECT_EQ(sync_teams({}, settings).items_indexed, 0u);
}

// Between full reads a run reads the members and messages only of the chats whose last change (the listing's
// lastUpdatedDateTime and newest message) moved since their last read; the full read still finds an edit of an
// older message in a quiet chat.
TEST_F(TeamsProviderTest, OnlyChangedChatsAreReadBetweenFullReads) {
    for (int i = 0; i < 30; ++i) {
        const std::string id = fmt::format("quiet-{}", i);
        tenant_.add_chat(id, "oneOnOne", std::nullopt, days_ago_text(3), {"Vaz"});
        tenant_.add_chat_message(id, {fmt::format("q{}", i), "Vaz", "<p>Hola</p>", days_ago_text(3), std::nullopt});
    }
    const auto chats_read = [this](std::size_t from) {
        std::set<std::string> out;
        const auto requests = peer_.requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            const auto& path = requests[i].path;
            if (!path.starts_with("/v1.0/me/chats/")) continue;
            if (!path.ends_with("/messages") && !path.ends_with("/members")) continue;
            out.insert(path.substr(15, path.find('/', 15) - 15));
        }
        return out;
    };
    config::TeamsSyncConfig config;
    config.include_channels = false;
    sync_teams(config);
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM teams_messages"), 32);

    std::size_t from = peer_.requests().size();
    const auto quiet = sync_teams(config);
    EXPECT_TRUE(chats_read(from).empty());
    EXPECT_EQ(quiet.items_synced + quiet.items_deleted, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages"), 32);

    tenant_.add_chat_message("quiet-7", {"n1", "Eva", "<p>Nuevo pedido</p>", days_ago_text(0), std::nullopt});
    from = peer_.requests().size();
    sync_teams(config);
    EXPECT_EQ(chats_read(from), (std::set<std::string>{"quiet-7"}));
    // The chat listing is read once, by discovery: storing a message needs no second listing.
    std::size_t listings = 0;
    for (std::size_t i = from; i < peer_.requests().size(); ++i) listings += peer_.requests()[i].path == "/v1.0/me/chats";
    EXPECT_EQ(listings, 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE id = 'quiet-7/n1' AND has_embeddings = 1"), 1);

    // An older message (not the chat's newest) edited waits for the full read.
    tenant_.edit_message("c1", "<p>Hola equipo, corregido</p>", days_ago_text(0));
    sync_teams(config);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE body_content LIKE '%corregido%'"), 0);
    auto full = coordinator();
    full->register_provider(teams_provider(config, {.full_read_every = std::chrono::seconds(0)}));
    ASSERT_TRUE(full->coordinator_run(sync::IntegrationKind::Teams));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE body_content LIKE '%corregido%'"), 1);
    EXPECT_EQ(index_faults(), "");
}

TEST_F(TeamsProviderTest, AnEditedOlderMessageIsFoundThroughItsLastModification) {
    read_every_chat_each_run();
    sync_teams();
    // Created before the window, edited now: still indexed again.
    tenant_.edit_message("c1", "<p>Hola equipo, cambio de planes</p>", days_ago_text(0));
    const auto found = discover(*teams_provider());
    ASSERT_EQ(found.updated_items.size(), 1u);
    EXPECT_EQ(found.updated_items[0].key, "chat-1/c1");
    EXPECT_EQ(found.updated_items[0].locator, "Chat|chat-1");
    sync_teams();
    auto connection = pool_->acquire();
    auto body = (*connection)->fetch_optional("SELECT body_content FROM teams_messages WHERE id = 'chat-1/c1'");
    ASSERT_TRUE(body && *body);
    EXPECT_EQ(*(*body)->get<std::string>("body_content"), "<p>Hola equipo, cambio de planes</p>");
}

// Graph numbers chat messages by their time in milliseconds: two chats (and a channel) can hold the same id.
TEST_F(TeamsProviderTest, MessagesOfDifferentConversationsSharingAnIdAreKeptApart) {
    tenant_.add_chat("chat-2", "oneOnOne", std::nullopt, days_ago_text(1), {"Vaz", "Eva"});
    tenant_.add_chat_message("chat-1", {"1700000000000", "Vaz", "<p>Presupuesto de marzo</p>", days_ago_text(1), {}});
    tenant_.add_chat_message("chat-2", {"1700000000000", "Eva", "<p>Vacaciones en agosto</p>", days_ago_text(1), {}});
    tenant_.add_channel_message("chan-1", {"1700000000000", "Zuze", "<p>Inventario anual</p>", days_ago_text(1), {}});
    sync_teams();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE remote_id = '1700000000000'"), 3);
    for (const auto& [conversation, word] : {std::pair{"chat-1", "Presupuesto"}, std::pair{"chat-2", "Vacaciones"},
                                             std::pair{"chan-1", "Inventario"}}) {
        SCOPED_TRACE(conversation);
        const std::string key = std::string(conversation) + "/1700000000000";
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE id = '" + key + "' AND has_embeddings = 1"), 1);
        // The keyword row leads to this conversation's message, and its vector row is there.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings e ON e.id = f.rowid JOIN "
                         "teams_messages m ON m.rowid = e.local_id WHERE unified_chunks_fts MATCH '" +
                         std::string(word) + "' AND f.content_id = '" + key + "' AND m.id = '" + key + "'"),
                  1);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM "
                         "unified_embeddings WHERE content_id = '" + key + "')"),
                  1);
    }
    // Nothing changed: the next discovery finds each of them where it was stored.
    const auto again = discover(*teams_provider());
    EXPECT_TRUE(again.new_items.empty());
    EXPECT_TRUE(again.updated_items.empty());

    // An edit of one of them is fetched again for its own conversation only.
    run("UPDATE teams_messages SET last_modified_date_time = '2000-01-01T00:00:00+00:00' WHERE id = "
        "'chat-2/1700000000000'");
    const auto edited = discover(*teams_provider());
    ASSERT_EQ(edited.updated_items.size(), 1u);
    EXPECT_EQ(edited.updated_items[0].key, "chat-2/1700000000000");
}

// A message its sender deleted is listed with deletedDateTime and no text; one removed for good is no longer
// listed. Either way its row and its chunks go, and keyword search no longer finds it.
TEST_F(TeamsProviderTest, DeletedMessagesAreFollowed) {
    read_every_chat_each_run();
    sync_teams();
    ASSERT_GT(scalar("SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'informe'"), 0);
    tenant_.delete_message("chat-1", "c2", days_ago_text(0));  // "Revisad el informe"
    tenant_.delete_message("chan-1", "k7", std::nullopt);      // "Pedido 7"

    const auto result = sync_teams();
    EXPECT_EQ(result.items_deleted, 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE id IN ('chat-1/c2', 'chan-1/k7')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id IN ('chat-1/c2', 'chan-1/k7')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'informe'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_vec_embeddings WHERE embedding_id NOT IN (SELECT id FROM "
                     "unified_embeddings)"),
              0);
    // The others stay, and the deleted ones are not brought back.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages"), 60);
    EXPECT_EQ(sync_teams().items_synced, 0u);
}

// A listing cut by the provider's bound does not show which messages are gone: nothing is deleted from it.
TEST_F(TeamsProviderTest, AConversationListedOnlyInPartDeletesNothing) {
    sync_teams();
    tenant_.delete_message("chan-1", "k3", std::nullopt);
    const auto found = discover(*teams_provider({}, {.max_chats = 200, .max_messages = 30}));
    EXPECT_TRUE(found.deleted_items.empty());
}

TEST_F(TeamsProviderTest, SwitchingChatsOffDeletesTheirMessagesAndTables) {
    sync_teams();
    config::TeamsSyncConfig off;
    off.include_chats = false;
    const auto result = sync_teams(off);
    EXPECT_EQ(result.items_deleted, 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_type = 'chat'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_type = 'channel'"), 60);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_chat_members"), 0);
}

TEST_F(TeamsProviderTest, FailuresOfOneConversationAreSkippedAndAnUnreadableRowIsLeftOut) {
    sync_teams();
    run("UPDATE teams_messages SET created_date_time = 'yesterday' WHERE id = 'chan-1/k0'");
    peer_.fail("/teams/team-1/channels/chan-1/messages", 403);
    const auto found = discover(*teams_provider());
    ASSERT_EQ(found.skipped.size(), 1u);
    EXPECT_EQ(found.skipped[0].label, "Channel:General:Ventas");
    EXPECT_TRUE(found.skipped[0].reason.starts_with("provider error: Graph API returned error: 403"))
        << found.skipped[0].reason;
    EXPECT_TRUE(found.deleted_items.empty());
    EXPECT_EQ(found.unchanged_count, 3u);

    // The run reports the channel it could not read instead of a plain success.
    const auto result = sync_teams();
    EXPECT_EQ(result.items_skipped, 1u);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_TRUE(result.skipped[0].starts_with("Channel:General:Ventas: ")) << result.skipped[0];
}

TEST_F(TeamsProviderTest, TheCancellableFetchesReportCancellation) {
    const auto provider = teams_provider();
    core::CancellationToken token;
    token.cancel();
    auto chat = sync::fetch_chat_messages_cancellable(*provider, "chat-1", token);
    ASSERT_FALSE(chat);
    EXPECT_EQ(chat.error().message(), "cancelled");
    auto channel = sync::fetch_channel_messages_cancellable(*provider, "team-1", "chan-1", token);
    ASSERT_FALSE(channel);
    EXPECT_TRUE(channel.error().is(sync::SyncError::Cancelled));
    auto fetched = sync::fetch_channel_messages_cancellable(*provider, "team-1", "chan-1", core::CancellationToken::never());
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->items.size(), 60u);
    EXPECT_TRUE(fetched->complete);
}

// Another account signs in while a run is held, fetching or embedding: the sign-in removes what the run stored so
// far, and the run stores nothing more of the first account (rows, chunks, its state).
TEST_F(TeamsProviderTest, AnotherAccountSigningInDuringARunGetsNothingOfIt) {
    // chat-1's messages answered here, so that the listing of the processing step can be held.
    std::atomic<int> listings{0};
    std::atomic<Barrier*> listing_barrier{nullptr};
    const std::string messages = core::Json{{"value", core::Json::array({{{"id", "c1"},
                                                                           {"from", {{"user", {{"displayName", "Vaz"}}}}},
                                                                           {"body", {{"contentType", "html"},
                                                                                     {"content", "<p>Hola equipo</p>"}}},
                                                                           {"createdDateTime", days_ago_text(2)}}})}}
                                     .dump();
    peer_.server().route("GET", "/v1.0/me/chats/chat-1/messages", [&, messages](const testing_support::RecordedRequest&) {
        // The first listing is discovery's, the second the processing step's.
        if (auto* barrier = listing_barrier.load(); barrier && ++listings == 2) barrier->arrive();
        return testing_support::ScriptedResponse::json(messages);
    });

    for (const bool while_embedding : {false, true}) {
        SCOPED_TRACE(while_embedding ? "held while embedding" : "held while fetching");
        auto epoch = sync::claim_synced_data_for_run(*pool_, "account-a", sync::owner_epoch());
        ASSERT_TRUE(epoch) << epoch.error().message();
        Barrier barrier;
        listings = 0;
        if (while_embedding) {
            generator_->before_batch = [&barrier] { barrier.arrive(); };
        } else {
            listing_barrier = &barrier;
        }
        auto c = coordinator();
        c->register_provider(teams_provider({}, {}, sync::RunOwner{*epoch}));
        std::optional<core::Result<pipeline::PipelineResult>> result;
        std::thread run([&] { result = c->coordinator_run(sync::IntegrationKind::Teams); });
        if (!barrier.wait_reached()) {
            barrier.release();
            run.join();
            FAIL() << "the run never reached the barrier";
        }
        EXPECT_GT(scalar("SELECT COUNT(*) FROM teams_chats"), 0);  // discovery recorded the chats

        std::optional<core::Result<bool>> claimed;
        std::thread sign_in([&] { claimed = sync::claim_synced_data(*pool_, "account-b"); });
        barrier.release();
        sign_in.join();
        run.join();
        generator_->before_batch = nullptr;
        listing_barrier = nullptr;

        ASSERT_TRUE(claimed && *claimed);
        EXPECT_TRUE(**claimed);
        EXPECT_EQ(sync::synced_data_owner(*pool_).value_or(std::nullopt).value_or(""), "account-b");
        for (const auto* table : {"teams_messages", "teams_chats", "teams_chat_members", "teams_channels", "teams_groups",
                                  "unified_embeddings", "unified_chunks_fts", "unified_vec_embeddings"}) {
            EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM {}", table)), 0) << table;
        }
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_metadata WHERE integration = 'teams'"), 0);
        // Stopped at its next write; a run whose writes were all done before the change just ends.
        ASSERT_TRUE(result);
        if (!while_embedding) {
            ASSERT_FALSE(*result);
            EXPECT_TRUE(result->error().is(pipeline::PipelineError::Cancelled)) << result->error().message();
        }
    }
}

// A run stopped between discovery (which records the chats) and the storing of their items leaves chats that were
// never processed; the next run processes them, so each gets its own chunk, a chat without a topic too.
TEST_F(TeamsProviderTest, ChatsOfARunStoppedAfterDiscoveryAreProcessedByTheNextRun) {
    tenant_.add_chat("chat-2", "oneOnOne", std::nullopt, days_ago_text(1), {"Vaz", "Eva"});
    ASSERT_TRUE(teams_provider()->discover(sync::SyncState::fresh(sync::IntegrationKind::Teams),
                                           core::CancellationToken::never()));
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM teams_chats"), 2);

    sync_teams();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_chats WHERE has_embeddings = 1 AND needs_embedding = 0 AND "
                     "embedding_content IS NOT NULL"),
              2);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT content_id) FROM unified_embeddings WHERE source_type = 'TeamsChat'"), 2);
    EXPECT_TRUE(discover(*teams_provider()).updated_items.empty());
}

// A chat that the listing of the chats, read to its end, no longer holds goes with its messages, members and
// chunks; a listing cut at the provider's bound removes nothing.
TEST_F(TeamsProviderTest, AChatNoLongerListedIsRemoved) {
    tenant_.add_chat("chat-2", "oneOnOne", std::nullopt, days_ago_text(1), {"Vaz", "Eva"});
    tenant_.add_chat_message("chat-2", {"d1", "Eva", "<p>Vacaciones en agosto</p>", days_ago_text(1), {}});
    sync_teams();
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM teams_chats"), 2);
    tenant_.remove_chat("chat-1");
    tenant_.add_chat("chat-3", "group", "Otro", days_ago_text(1), {"Eva"});
    const auto chat_rows = [this] {
        return std::vector<std::int64_t>{
            scalar("SELECT COUNT(*) FROM teams_chats WHERE id = 'chat-1'"),
            scalar("SELECT COUNT(*) FROM teams_chat_members WHERE chat_id = 'chat-1'"),
            scalar("SELECT COUNT(*) FROM teams_messages WHERE source_id = 'chat-1'"),
            scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'chat-1' OR content_id LIKE 'chat-1/%'")};
    };
    const std::vector<std::int64_t> kept{1, 3, 2, 3};
    ASSERT_EQ(chat_rows(), kept);

    auto cut = coordinator();
    cut->register_provider(teams_provider({}, {.max_chats = 1, .max_messages = 200}));
    auto cut_result = cut->coordinator_run(sync::IntegrationKind::Teams);
    ASSERT_TRUE(cut_result);
    EXPECT_EQ(chat_rows(), kept);
    // The run says it did not see every chat, worded as every listing cut short.
    ASSERT_EQ(cut_result->skipped.size(), 1u);
    EXPECT_EQ(cut_result->skipped[0], "Chats: Graph listing did not reach its end: only the first 1 chats were listed");

    const auto result = sync_teams();
    EXPECT_EQ(result.items_deleted, 2u);
    EXPECT_EQ(chat_rows(), (std::vector<std::int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_vec_embeddings WHERE embedding_id NOT IN (SELECT id FROM "
                     "unified_embeddings)"),
              0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_id = 'chat-2'"), 1);
}

// More chats than a few pages of the listing: every one is read, the run is complete, and a chat gone from the
// listing goes from the index too.
TEST_F(TeamsProviderTest, EveryChatOfALongListingIsReadAndADelistedOneRemoved) {
    for (int i = 0; i < 221; ++i) tenant_.add_chat(fmt::format("many-{}", i), "oneOnOne", std::nullopt, days_ago_text(1));
    const auto first = sync_teams();
    EXPECT_TRUE(first.skipped.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_chats"), 222);
    tenant_.remove_chat("many-220");
    const auto second = sync_teams();
    EXPECT_TRUE(second.skipped.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_chats"), 221);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_chats WHERE id = 'many-220'"), 0);
}

// A conversation whose listing the service cut short (a next link back to a page already read, the page cap)
// deletes nothing and is reported like the other sources report such listings.
TEST_F(TeamsProviderTest, AConversationListingCutShortByTheServiceIsReported) {
    read_every_chat_each_run();
    sync_teams();
    struct Case {
        std::string name;
        std::function<void()> script;
        std::size_t max_pages;
        std::string label;
        std::string why;
    };
    const std::string page = core::Json::array({{{"id", "c1"},
                                                 {"from", {{"user", {{"displayName", "Vaz"}}}}},
                                                 {"body", {{"contentType", "html"}, {"content", "<p>Hola equipo</p>"}}},
                                                 {"createdDateTime", days_ago_text(2)}}})
                                 .dump();
    const std::vector<Case> cases = {
        {"page cap of a channel", [] {}, 1, "Channel:General:Ventas: ", "stopped after 1 pages"},
        {"looping chat listing", [&] { peer_.self_linking_page("/me/chats/chat-1/messages", page); }, 1000,
         "Chat:Proyecto: ", "a next link repeats an earlier page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        auto coordinator_for_case = coordinator();
        coordinator_for_case->register_provider(teams_provider({}, bounds_, {}, c.max_pages));
        auto result = coordinator_for_case->coordinator_run(sync::IntegrationKind::Teams);
        ASSERT_TRUE(result) << result.error().chain();
        EXPECT_EQ(result->items_deleted, 0u);
        EXPECT_EQ(result->items_skipped, 1u);
        ASSERT_EQ(result->skipped.size(), 1u);
        EXPECT_EQ(result->skipped[0], c.label + "Graph listing did not reach its end: " + c.why);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages"), 62);
    }
}

// A download of a chat's messages that the service refuses once (the whole listing, or one page of a longer one)
// while processing leaves the chat unread: the run counts the failure, and the next run reads the chat again and
// stores every message, also between full reads.
TEST_F(TeamsProviderTest, AChatWhoseDownloadFailsOnceIsReadAgainByTheNextRun) {
    config::TeamsSyncConfig config;
    config.include_channels = false;
    for (int i = 0; i < 60; ++i) {
        tenant_.add_chat_message("chat-1", {fmt::format("long-{}", i), "Zuze", fmt::format("<p>Linea {}</p>", i),
                                            days_ago_text(1, i), std::nullopt});
    }
    struct Case {
        std::string name;
        std::size_t page;  // the page of the listing refused while processing
        std::string message;  // the message new at this run
    };
    // The first read wants every message (the refused second page holds most); a later one only the new message.
    const std::vector<Case> cases = {{"second page of the first read", 1, "c2"}, {"first page", 0, "n1"}};
    long long expected = 62;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message != "c2") {
            tenant_.add_chat_message("chat-1", {c.message, "Eva", "<p>Nuevo</p>", days_ago_text(0), std::nullopt});
            ++expected;
        }
        // Discovery reads the page once; the download of processing gets the refusal.
        tenant_.fail_conversation_page_once("chat-1", 503, c.page, 1);
        const auto synced_at = [this] {
            auto state = sync::SyncState::load(*pool_, sync::IntegrationKind::Teams);
            EXPECT_TRUE(state);
            return state && *state ? (*state)->last_sync_at : std::nullopt;
        };
        const auto before = synced_at();
        const auto failed = sync_teams(config);
        EXPECT_GE(failed.items_failed, 1u);
        EXPECT_LT(scalar("SELECT COUNT(*) FROM teams_messages"), expected);
        // A run that could not download everything is not recorded as a completed synchronisation.
        EXPECT_EQ(synced_at(), before);
        const auto again = sync_teams(config);
        EXPECT_EQ(again.items_failed, 0u);
        ASSERT_TRUE(synced_at().has_value());
        EXPECT_NE(synced_at(), before);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages"), expected);
        EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM teams_messages WHERE id = 'chat-1/{}'", c.message)), 1);
        // The chat is marked as read once its messages are stored: the run after reads nothing of it.
        const std::size_t from = peer_.requests().size();
        sync_teams(config);
        for (std::size_t i = from; i < peer_.requests().size(); ++i) {
            EXPECT_FALSE(peer_.requests()[i].path.starts_with("/v1.0/me/chats/chat-1/")) << peer_.requests()[i].path;
        }
    }
    EXPECT_EQ(index_faults(), "");
}

// A conversation holding more messages than a run reads is stored up to the bound and the cut is reported.
TEST_F(TeamsProviderTest, AConversationBeyondTheMessageBoundIsReportedAsCut) {
    bounds_.max_messages = 40;
    const auto result = sync_teams();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_type = 'channel'"), 40);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0],
              "Channel:General:Ventas: Graph listing did not reach its end: only the newest 40 messages were read");
}

// More new messages than a run reads, between two runs or in a first read of a long chat: the runs that follow
// read back from the oldest one stored until they meet what was stored before (or the window's start), and the
// chat's cursor never stands above a message that is not stored.
struct ReadBackCase {
    const char* name;
    int stored_before;   // messages a first run stores before the burst (0: the burst is the first read)
    int in_window;       // new messages inside the window, one every 20 minutes back from now
    int outside_window;  // older messages, beyond the window's start
    int runs;            // runs that store them all
    bool chatter;        // a new message before every run after the first: the chat changes while it is read back
};

class TeamsReadBackTest : public TeamsProviderTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(TeamsReadBackTest, EveryMessageInsideTheWindowIsStoredWithinAFewRuns) {
    const ReadBackCase& c = GetParam();
    config::TeamsSyncConfig config;
    config.include_channels = false;
    tenant_.add_chat("busy", "group", "Obra", days_ago_text(0), {"Vaz", "Eva"});
    for (int i = 0; i < c.stored_before; ++i) {
        tenant_.add_chat_message("busy", {fmt::format("p{}", i), "Vaz", "<p>Antes</p>", days_ago_text(12, i * 60),
                                          std::nullopt});
    }
    if (c.stored_before > 0) {
        sync_teams(config);
        ASSERT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_id = 'busy'"), c.stored_before);
    }
    std::vector<std::string> window;  // change times of the new messages inside the window, newest first
    for (int i = 0; i < c.in_window; ++i) {
        window.push_back(days_ago_text(0, 60 + i * 1200));
        tenant_.add_chat_message("busy", {fmt::format("n{}", i), "Eva", fmt::format("<p>Parte {}</p>", i),
                                          window.back(), std::nullopt});
    }
    for (int i = 0; i < c.outside_window; ++i) {
        tenant_.add_chat_message("busy", {fmt::format("o{}", i), "Eva", "<p>Fuera</p>", days_ago_text(16, i * 60),
                                          std::nullopt});
    }
    const auto stored_new = [this] {
        return scalar("SELECT COUNT(*) FROM teams_messages WHERE source_id = 'busy' AND remote_id LIKE 'n%'");
    };
    for (int run = 1; run <= c.runs; ++run) {
        if (c.chatter && run > 1) {
            tenant_.add_chat_message("busy", {fmt::format("b{}", run), "Vaz", "<p>Otra</p>", days_ago_text(0, 2 - run),
                                              std::nullopt});
        }
        const auto result = sync_teams(config);
        const auto cursor = text("SELECT read_back_before AS v FROM teams_chats WHERE id = 'busy'");
        const bool last = run == c.runs;
        EXPECT_EQ(cursor.empty(), last) << "run " << run;
        EXPECT_EQ(result.skipped.size(), last ? 0u : 1u) << "run " << run;
        if (!last) {
            ASSERT_FALSE(result.skipped.empty());
            EXPECT_TRUE(result.skipped[0].starts_with("Chat:Obra: still being read: ")) << result.skipped[0];
            // Every message from the cursor up is stored: the cursor is the oldest stored one.
            const auto above = std::count_if(window.begin(), window.end(), [&](const auto& t) { return t >= cursor; });
            EXPECT_EQ(stored_new(), above) << "run " << run;
            ASSERT_GT(stored_new(), 0);
            EXPECT_EQ(cursor, window[static_cast<std::size_t>(stored_new() - 1)]) << "run " << run;
        }
    }
    EXPECT_EQ(stored_new(), c.in_window);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_id = 'busy' AND remote_id LIKE 'b%'"),
              c.chatter ? c.runs - 1 : 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_id = 'busy' AND remote_id LIKE 'o%'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_id = 'busy' AND remote_id LIKE 'p%'"),
              c.stored_before);
    // Read to its end: a quiet run reads nothing of the chat and says nothing.
    const std::size_t from = peer_.requests().size();
    EXPECT_TRUE(sync_teams(config).skipped.empty());
    for (std::size_t i = from; i < peer_.requests().size(); ++i) {
        EXPECT_NE(peer_.requests()[i].path, "/v1.0/me/chats/busy/messages");
    }
    EXPECT_EQ(index_faults(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TeamsReadBackTest,
    ::testing::Values(ReadBackCase{"BurstBetweenTwoRuns", 30, 300, 0, 2, false},
                      ReadBackCase{"BurstInAChatThatGoesOnTalking", 30, 300, 0, 2, true},
                      ReadBackCase{"FirstReadOfALongChat", 0, 1000, 49000, 6, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Messages sharing one change time on both sides of where a run stopped: the read-back asks for that time too, so
// none of them is passed over, and the ones stored already are not stored twice.
TEST_F(TeamsProviderTest, MessagesSharingTheEdgesTimeAreAllReadBack) {
    config::TeamsSyncConfig config;
    config.include_channels = false;
    tenant_.add_chat("busy", "group", "Obra", days_ago_text(0), {"Vaz", "Eva"});
    const std::string edge = days_ago_text(0, 60 + 196 * 600);
    for (int i = 0; i < 260; ++i) {
        const bool at_edge = i >= 196 && i < 206;  // the run's bound of 200 falls among these
        tenant_.add_chat_message("busy", {fmt::format("n{}", i), "Eva", fmt::format("<p>Parte {}</p>", i),
                                          at_edge ? edge : days_ago_text(0, 60 + i * 600), std::nullopt});
    }
    const auto first = sync_teams(config);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_id = 'busy'"), 200);
    EXPECT_EQ(text("SELECT read_back_before AS v FROM teams_chats WHERE id = 'busy'"), edge);
    const auto second = sync_teams(config);
    EXPECT_TRUE(second.skipped.empty()) << second.skipped[0];
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE source_id = 'busy'"), 260);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT remote_id) FROM teams_messages WHERE source_id = 'busy'"), 260);
    EXPECT_EQ(text("SELECT read_back_before AS v FROM teams_chats WHERE id = 'busy'"), "");
    EXPECT_EQ(index_faults(), "");
}

// More messages of one change time than a run's bound of 200: a listing at or before that time would list the same
// 200 again for ever, so the runs read past the bound through that time and the chat is whole within a few runs.
TEST_F(TeamsProviderTest, MessagesOfOneTimeBeyondTheBoundAreAllStored) {
    struct Case {
        const char* name;
        int stored_before;  // older messages a first run stores
        int newer;          // messages after the shared time, one a minute
        int runs;           // runs that store every message
    };
    const Case cases[] = {{"first read", 0, 0, 1}, {"burst between two runs", 30, 0, 1},
                          {"below newer messages", 30, 50, 2}};
    config::TeamsSyncConfig config;
    config.include_channels = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string chat = fmt::format("busy-{}-{}", c.stored_before, c.newer);
        tenant_.add_chat(chat, "group", "Obra", days_ago_text(0), {"Vaz", "Eva"});
        for (int i = 0; i < c.stored_before; ++i) {
            tenant_.add_chat_message(chat, {fmt::format("{}-p{}", chat, i), "Vaz", "<p>Antes</p>",
                                            days_ago_text(12, i * 60), std::nullopt});
        }
        if (c.stored_before > 0) sync_teams(config);
        const std::string shared = days_ago_text(1);
        for (int i = 0; i < 250; ++i) {
            tenant_.add_chat_message(chat, {fmt::format("{}-t{}", chat, i), "Eva", fmt::format("<p>Parte {}</p>", i),
                                            shared, std::nullopt});
        }
        for (int i = 0; i < c.newer; ++i) {
            tenant_.add_chat_message(chat, {fmt::format("{}-n{}", chat, i), "Eva", "<p>Luego</p>",
                                            days_ago_text(0, 60 * (i + 1)), std::nullopt});
        }
        const auto cursor = [&] { return text(fmt::format("SELECT read_back_before AS v FROM teams_chats WHERE id = '{}'", chat)); };
        for (int run = 1; run <= c.runs; ++run) {
            const auto result = sync_teams(config);
            const bool last = run == c.runs;
            EXPECT_EQ(cursor().empty(), last) << "run " << run;
            EXPECT_EQ(result.skipped.size(), last ? 0u : 1u) << "run " << run;
        }
        EXPECT_EQ(scalar(fmt::format("SELECT COUNT(DISTINCT remote_id) FROM teams_messages WHERE source_id = '{}'", chat)),
                  250 + c.stored_before + c.newer);
    }
    EXPECT_EQ(index_faults(), "");
}

// A chat with no topic is named among the skipped items by its members, as the window shows it, never by its id.
TEST_F(TeamsProviderTest, ACutListingOfAChatWithoutATopicNamesItsMembers) {
    tenant_.add_chat("chat-2", "oneOnOne", std::nullopt, days_ago_text(1), {"Vaz", "Eva"});
    const std::string page = core::Json::array({{{"id", "d1"},
                                                 {"from", {{"user", {{"displayName", "Vaz"}}}}},
                                                 {"body", {{"contentType", "html"}, {"content", "<p>Hola</p>"}}},
                                                 {"createdDateTime", days_ago_text(2)}}})
                                 .dump();
    peer_.self_linking_page("/me/chats/chat-2/messages", page);
    const auto result = sync_teams();
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0], "Chat:Vaz, Eva: Graph listing did not reach its end: a next link repeats an earlier page");
}

// A row whose embeddings are current asks for none: after a run that stores a chat and its messages again with the
// same text (a chat whose time moved on), no row is left both embedded and waiting for embeddings.
TEST_F(TeamsProviderTest, StoringTheSameTextAgainLeavesTheEmbeddingFlagsAgreeing) {
    read_every_chat_each_run();
    sync_teams();
    run("UPDATE teams_chats SET last_updated_date_time = '2000-01-01T00:00:00+00:00'");
    run("UPDATE teams_messages SET last_modified_date_time = '2000-01-01T00:00:00+00:00' WHERE id = 'chat-1/c1'");
    const auto result = sync_teams();
    EXPECT_GE(result.items_synced, 2u);
    for (const auto* table : {"teams_chats", "teams_messages"}) {
        EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM {} WHERE has_embeddings = 1 AND needs_embedding = 1", table)),
                  0)
            << table;
    }
    EXPECT_EQ(result.items_embedded, 0u);
}

// A message that can never be stored (its creation time does not read) is reported once per read, named with why,
// and holds nothing back: its chat is marked as read and the next run reads nothing of it. A channel's is reported
// the same way; the others of both are stored.
TEST_F(TeamsProviderTest, AMessageThatNeverConvertsIsReportedAndItsChatStillMarkedRead) {
    tenant_.add_chat_message("chat-1", {"bad", "Vaz", "<p>Fecha rota</p>", "not a time", std::nullopt});
    tenant_.add_channel_message("chan-1", {"bad-k", "Zuze", "<p>Fecha rota</p>", "not a time", std::nullopt});
    const auto first = sync_teams();
    EXPECT_EQ(first.items_failed, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages"), 62);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_messages WHERE remote_id IN ('bad', 'bad-k')"), 0);
    std::set<std::string> reported;
    for (const auto& line : first.skipped) {
        if (line.find("invalid createdDateTime") != std::string::npos) reported.insert(line.substr(0, line.find(": ")));
    }
    EXPECT_EQ(reported, (std::set<std::string>{"Chat:Proyecto", "Channel:General:Ventas"}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM teams_chats WHERE id = 'chat-1' AND last_message_sync IS NOT NULL"), 1);

    const std::size_t from = peer_.requests().size();
    const auto again = sync_teams();
    EXPECT_EQ(again.items_synced + again.items_failed, 0u);
    for (std::size_t i = from; i < peer_.requests().size(); ++i) {
        EXPECT_FALSE(peer_.requests()[i].path.starts_with("/v1.0/me/chats/chat-1/")) << peer_.requests()[i].path;
    }
    EXPECT_EQ(index_faults(), "");
}

// Whether a conversation is a chat or a channel does not hang on this run's listing: a channel whose team could not
// be listed still answers to the channels' switch, not to the chats'.
TEST_F(TeamsProviderTest, TheKindOfAConversationTheRunDidNotListIsKnownFromTheStore) {
    sync_teams();
    struct Case {
        std::string name;
        bool channels_off;  // else chats are switched off
        bool channel_admitted;
        bool chat_admitted;
    };
    const std::vector<Case> cases = {{"chats switched off", false, true, false},
                                     {"channels switched off", true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto provider = teams_provider();
        // The one listing of the teams fails; later ones answer as the tenant does.
        peer_.fail("/me/joinedTeams", 503, 1, std::nullopt, R"({"value":[{"id":"team-1","displayName":"Ventas"}]})");
        EXPECT_FALSE(provider->discover(sync::SyncState::fresh(sync::IntegrationKind::Teams),
                                        core::CancellationToken::never()));
        ASSERT_FALSE(provider->is_listed_channel("chan-1"));
        ASSERT_TRUE(sync::take_out_teams_kind(*pool_, c.channels_off));
        auto hold = provider->hold_writes();
        ASSERT_TRUE(hold) << hold.error().message();
        EXPECT_EQ((*hold)->admits("chan-1"), c.channel_admitted);
        EXPECT_EQ((*hold)->admits("chat-1"), c.chat_admitted);
        sync_teams();  // everything back for the next case
        ASSERT_EQ(scalar("SELECT COUNT(*) FROM teams_messages"), 62);
    }
}

}  // namespace
}  // namespace m365_test
