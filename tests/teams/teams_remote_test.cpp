// The Teams operations that ask Graph, against the loopback Graph peer: hosted images inlined into message
// bodies, user photos and their cache, the update check and the clean-up of remotely deleted chat messages.
#include "graph/graph_client.h"
#include "support/graph_peer.h"
#include "teams/teams_embedding.h"
#include "support/unit_embedder.h"
#include "teams/teams_remote.h"
#include "teams_fixture.h"

namespace teams_test {
namespace {

using namespace lumora::teams;
using testing_support::ScriptedResponse;

class TeamsRemoteTest : public ::testing::Test, public TeamsDatabase {
protected:
    // Each call builds a new client for the peer's address. The retry delay of 1 ms keeps tests
    // with scripted failures short.
    lumora::graph::GraphClient client() {
        lumora::graph::GraphClientOptions options;
        options.base_url = peer.base_url();
        options.retry.base_delay = std::chrono::milliseconds(1);
        return lumora::graph::GraphClient::from_access_token(peer.token(), options);
    }
    // The function captures this, so it must not outlive the fixture. A source that returns
    // nullopt instead stands for having no session.
    ClientSource source() {
        return [this]() -> std::optional<lumora::graph::GraphClient> { return client(); };
    }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : peer.requests()) out.push_back(r.target);
        return out;
    }

    testing_support::GraphPeer peer;
};

TEST(TeamsHostedContent, ReferencesAreDoubleQuotedSourcesEndingInTheValueAddress) {
    using Refs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* html;
        Refs expected;
    };
    // Each pair holds the whole src value and the part between hostedContents/ and /$value. Single
    // quotes, spaces around the equals sign, an empty id and an id with a slash give no reference.
    // A repeated address is listed once per occurrence.
    const Case cases[] = {
        {R"(<img src="https://graph/v1.0/chats/c/messages/m/hostedContents/aGM=/$value">)",
         {{"https://graph/v1.0/chats/c/messages/m/hostedContents/aGM=/$value", "aGM="}}},
        {R"(<img src='x/hostedContents/a/$value'><img src = "x/hostedContents/a/$value">)", {}},
        {R"(<img src="x/hostedContents//$value"><img src="x/hostedContents/a/b/$value">)", {}},
        {R"(<img src="a/hostedContents/1/$value"><img src="a/hostedContents/1/$value">)",
         {{"a/hostedContents/1/$value", "1"}, {"a/hostedContents/1/$value", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(hosted_content_references(c.html), c.expected);
    }
}

TEST_F(TeamsRemoteTest, ChatImagesAreInlinedFromTheChatAddressAndFailuresKeepTheirReference) {
    chat("19:abc@thread.v2");
    const std::string body =
        R"(<p>Mira</p><img src="https://old/hostedContents/one/$value"><img src="https://old/hostedContents/two/$value">)"
        R"(<img src="https://old/hostedContents/one/$value">)";
    message({.id = "m/1", .source_id = "19:abc@thread.v2", .body_content = body});
    // The address is built from the stored chat and message ids, not from the host in the body.
    // Each id is escaped as one path segment: ":" becomes %3A, "@" %40 and the "/" within m/1 %2F,
    // which would otherwise split the segment.
    const std::string base = "/chats/19%3Aabc%40thread.v2/messages/m%2F1/hostedContents/";
    peer.raw(base + "one/$value", ScriptedResponse::text("PNG").with_header("Content-Type", "image/png"));
    peer.fail(base + "two/$value", 404);

    const std::string html = message_content_with_images(*pool, source(), "m/1").value();
    EXPECT_EQ(html.find("https://old/hostedContents/one"), std::string::npos);
    EXPECT_NE(html.find("src=\"data:image/png;base64,UE5H\""), std::string::npos);
    // The failed download keeps an https reference, which the cleaner lets through.
    EXPECT_NE(html.find("https://old/hostedContents/two/$value"), std::string::npos);
    EXPECT_EQ(peer.requests().size(), 3u);  // one download per occurrence
}

// Rows are keyed by chat and message; the image is asked for under the message's Graph id.
TEST_F(TeamsRemoteTest, ImagesOfAMessageKeyedByItsChatUseTheGraphId) {
    chat("c1");
    message({.id = "c1/1700000000000", .source_id = "c1",
             .body_content = std::string(R"(<img src="x/hostedContents/h1/$value">)")});
    // message() leaves remote_id unset, so it is filled in here. The image is scripted under that
    // id alone, so a request under the row key c1/1700000000000 would not get it.
    exec("UPDATE teams_messages SET remote_id = '1700000000000' WHERE id = 'c1/1700000000000'");
    peer.raw("/chats/c1/messages/1700000000000/hostedContents/h1/$value",
             ScriptedResponse::text("PNG").with_header("Content-Type", "image/png"));
    EXPECT_NE(message_content_with_images(*pool, source(), "c1/1700000000000").value().find("data:image/png"),
              std::string::npos);
}

TEST_F(TeamsRemoteTest, ChannelImagesNeedTheTeamAndUnsafeContentTypesFallBack) {
    team("t 1", "Equipo");
    channel("ch1", "t 1", "General");
    message({.id = "m1", .source_type = "channel", .source_id = "ch1", .team_id = "t 1",
             .body_content = std::string(R"(<img src="x/hostedContents/h1/$value">)")});
    // Same image address as m1 but no team: a channel message's Graph address starts with the
    // team, so none can be built and no request is made.
    message({.id = "m2", .source_type = "channel", .source_id = "ch1", .team_id = std::nullopt,
             .body_content = std::string(R"(<img src="x/hostedContents/h1/$value">)")});
    // The quote in this type would end the src attribute early and add an attribute of its own, so
    // the type is not copied; image/png takes its place and the bytes are still inlined.
    peer.raw("/teams/t%201/channels/ch1/messages/m1/hostedContents/h1/$value",
             ScriptedResponse::text("GIF").with_header("Content-Type", R"(image/gif" onerror="alert(1))"));

    EXPECT_NE(message_content_with_images(*pool, source(), "m1").value().find("data:image/png;base64,R0lG"),
              std::string::npos);
    message_content_with_images(*pool, source(), "m2").value();
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(TeamsRemoteTest, BodiesAreCleanedAndNeedNoSessionWithoutImages) {
    chat("c1");
    message({.id = "plain", .source_id = "c1", .body_content = std::string(R"html(<p onclick="x()">Hola<script>a()</script></p>)html")});
    message({.id = "empty", .source_id = "c1", .body_content = std::nullopt});
    message({.id = "img", .source_id = "c1", .body_content = std::string(R"(<img src="x/hostedContents/h/$value">)")});
    int asked = 0;
    // Counts how often a session is asked for, which should happen only once a body holds a hosted
    // image reference.
    ClientSource none = [&]() -> std::optional<lumora::graph::GraphClient> {
        ++asked;
        return std::nullopt;
    };
    const std::string plain = message_content_with_images(*pool, none, "plain").value();
    EXPECT_NE(plain.find("Hola"), std::string::npos);
    EXPECT_EQ(plain.find("onclick"), std::string::npos);
    EXPECT_EQ(plain.find("script"), std::string::npos);
    EXPECT_EQ(message_content_with_images(*pool, none, "empty").value(), "");
    EXPECT_EQ(asked, 0);
    message_content_with_images(*pool, none, "img").value();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(message_content_with_images(*pool, none, "missing").error().message(), "Message not found");
}

TEST_F(TeamsRemoteTest, PhotosAreCachedForSevenDaysAndMissingPhotosAreNull) {
    const std::int64_t now = 1'700'000'000;
    // text/html is not an image type, so the photo gets image/jpeg instead; hosted images fall
    // back to image/png.
    peer.raw("/users/ana%40contoso.com/photo/$value", ScriptedResponse::text("JPG").with_header("Content-Type", "text/html"));
    EXPECT_EQ(fetch_user_photo(*pool, client(), "ana@contoso.com", now).value(), "data:image/jpeg;base64,SlBH");
    EXPECT_EQ(count("SELECT expires_at - downloaded_at FROM user_photos WHERE user_id = 'ana@contoso.com'"), 604800);
    // Seven days are 7 × 86400 = 604800 seconds. The expiry moment itself is already too late:
    // second 604799 still gives the photo and 604800 does not.
    EXPECT_EQ(cached_user_photo(*pool, "ana@contoso.com", now + 604799).value(), "data:image/jpeg;base64,SlBH");
    EXPECT_FALSE(cached_user_photo(*pool, "ana@contoso.com", now + 604800).value().has_value());
    // A NULL expiry never runs out: this photo was downloaded at second 1 and is still served at
    // now.
    exec("INSERT INTO user_photos (user_id, photo_data, content_type, downloaded_at, expires_at) "
         "VALUES ('old', x'41', 'image/png', 1, NULL)");
    EXPECT_EQ(cached_user_photo(*pool, "old", now).value(), "data:image/png;base64,QQ==");

    // A 404 is an answer, that the user has no photo, and gives a null value; a refusal such as
    // 403 is an error that carries the status.
    peer.fail("/users/nobody/photo/$value", 404);
    EXPECT_FALSE(fetch_user_photo(*pool, client(), "nobody", now).value().has_value());
    peer.fail("/users/denied/photo/$value", 403);
    const std::string error = fetch_user_photo(*pool, client(), "denied", now).error().message();
    EXPECT_TRUE(error.starts_with("Graph API error: Failed to get user photo: 403 Forbidden - ")) << error;
    // The two rows are the downloaded photo and "old". Neither the 404 nor the 403 left one, and
    // the expired read did not remove the first.
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_photos"), 2);
}

// An offset is applied, a time without a zone is read as UTC, and a fraction is cut off rather
// than rounded, so 01.900 is second 01.
TEST(TeamsTimestamps, GraphTimesReadWithOrWithoutZone) {
    using std::chrono::sys_seconds;
    const auto t = [](std::string_view s) { return parse_graph_timestamp(s); };
    EXPECT_EQ(t("2024-05-01T12:00:00+02:00"), t("2024-05-01T10:00:00Z"));
    EXPECT_EQ(t("2024-05-01T10:00:00"), t("2024-05-01T10:00:00Z"));
    EXPECT_EQ(t("2024-05-01T10:00:01.900Z"), t("2024-05-01T10:00:01Z"));
    EXPECT_FALSE(t("ayer").has_value());
}

TEST_F(TeamsRemoteTest, TheUpdateCheckComparesEveryChatPageAndFindsStaleChannels) {
    const std::int64_t now = 1'700'000'000;
    chat("same", std::nullopt, "2024-05-01T10:00:00Z");
    chat("close", std::nullopt, "2024-05-01T10:00:00Z");
    chat("moved", std::nullopt, "2024-05-01T10:00:00Z");
    chat("zone", std::nullopt, "2024-05-01T12:00:00+02:00");
    chat("nulltime");
    chat("odd", std::nullopt, "no es fecha");
    chat("absent-remote-time", std::nullopt, "2024-05-01T10:00:00Z");
    // Without a stored message the check stops at needing an initial sync and compares nothing.
    message({.id = "m", .source_id = "same"});
    team("t", "Equipo");
    // Last synchronised exactly 300 seconds ago is still fresh, 301 is stale, and a channel never
    // synchronised is stale too.
    channel("fresh", "t", "A", std::nullopt, now - 300);
    channel("stale", "t", "B", std::nullopt, now - 301);
    channel("never", "t", "C");
    // "close" is 1.9 seconds ahead, which cuts to 1 and is tolerated; "moved" is 2 ahead and is an
    // update. "zone" is the same instant written with another offset. A missing or unreadable
    // stored time counts as an update, a missing remote time does not.
    peer.pages("/me/chats",
               {R"([{"id":"same","lastUpdatedDateTime":"2024-05-01T10:00:00Z"},
                    {"id":"close","lastUpdatedDateTime":"2024-05-01T10:00:01.900Z"},
                    {"id":"moved","lastUpdatedDateTime":"2024-05-01T10:00:02Z"}])",
                R"([{"id":"zone","lastUpdatedDateTime":"2024-05-01T10:00:00Z"},
                    {"id":"nulltime","lastUpdatedDateTime":"2024-05-01T10:00:00Z"},
                    {"id":"odd","lastUpdatedDateTime":"otra cosa"},
                    {"id":"absent-remote-time"},
                    {"id":"new","lastUpdatedDateTime":"2024-05-01T10:00:00Z"}])"});
    std::vector<std::uint64_t> steps;
    const auto c = client();
    auto status = check_for_updates(*pool, &c, now, core::CancellationToken::never(),
                                    [&](std::uint64_t current, std::uint64_t, std::string_view) { steps.push_back(current); })
                      .value();
    EXPECT_EQ(status.chats_with_updates, (std::vector<std::string>{"moved", "nulltime", "odd", "new"}));
    auto channels = status.channels_with_updates;
    std::ranges::sort(channels);
    EXPECT_EQ(channels, (std::vector<std::string>{"never", "stale"}));
    EXPECT_EQ(status.total_local_messages, 1);
    EXPECT_FALSE(steps.empty());

    // Without a session nothing remote is compared and no channel is checked.
    auto offline = check_for_updates(*pool, nullptr, now, core::CancellationToken::never(), {}).value();
    EXPECT_TRUE(offline.chats_with_updates.empty());
    EXPECT_TRUE(offline.channels_with_updates.empty());

    // A failed listing still checks channels.
    peer.fail("/me/chats", 500);
    // The failure comes back as an empty chat list and not as an error, so an empty list alone
    // does not prove that no chat changed.
    auto failed = check_for_updates(*pool, &c, now, core::CancellationToken::never(), {}).value();
    EXPECT_TRUE(failed.chats_with_updates.empty());
    EXPECT_EQ(failed.channels_with_updates.size(), 2u);
}

TEST_F(TeamsRemoteTest, NoStoredMessageMeansAnInitialSyncWithoutAskingGraph) {
    chat("c", std::nullopt, "x");
    exec("UPDATE teams_chats SET last_sync = 42");
    const auto c = client();
    auto status = check_for_updates(*pool, &c, 0, core::CancellationToken::never(), {}).value();
    EXPECT_EQ(to_json(status).dump(),
              R"({"needs_initial_sync":true,"chats_with_updates":[],"channels_with_updates":[],)"
              R"("last_sync_timestamp":42,"total_local_messages":0})");
    EXPECT_TRUE(peer.requests().empty());
}

// c1 and c2 hold messages, c3 none, and a channel message checks that the clean-up keeps to chats.
// Which messages count as deleted depends on what each test scripts the peer to list.
class TeamsCleanupTest : public TeamsRemoteTest {
protected:
    TeamsCleanupTest() {
        chat("c1");
        chat("c2");
        chat("c3");
        team("t", "Equipo");
        channel("ch", "t", "General");
        for (const char* id : {"keep", "second-page", "gone"}) message({.id = id, .source_id = "c1"});
        message({.id = "c2-gone", .source_id = "c2"});
        message({.id = "channel-msg", .source_type = "channel", .source_id = "ch"});
        TeamsEmbedder embedder{std::make_shared<testing_support::ByteChunkTokenizer>(),
                               std::make_shared<testing_support::UnitVectorGenerator>()};
        // "gone" is embedded as one chunk, so the tests can see that its chunk and keyword rows go
        // with it.
        EXPECT_EQ(embed_teams_message(*pool, lumora::graph::AccountFence::current(), embedder, "gone", "texto borrado", stored_body), 1u);
    }
    std::int64_t stored(const std::string& id) {
        return count("SELECT COUNT(*) FROM teams_messages WHERE id = ?", {id});
    }
};

TEST_F(TeamsCleanupTest, MessagesListedOnLaterPagesStayAndOnlyRealDeletionsCount) {
    peer.pages("/me/chats/c1/messages", {R"([{"id":"keep"}])", R"([{"id":"second-page"}])"});
    // A failed listing says nothing about what was deleted, so c2 keeps its message and the run
    // goes on instead of failing.
    peer.fail("/me/chats/c2/messages", 500);
    std::uint64_t last = 0;
    const auto deleted = cleanup_deleted_messages(*pool, client(), std::nullopt, core::CancellationToken::never(),
                                                  [&](std::uint64_t current, std::uint64_t, std::string_view) {
                                                      last = current;
                                                  });
    EXPECT_EQ(deleted.value(), 1u);
    EXPECT_EQ(stored("keep") + stored("second-page"), 2);
    EXPECT_EQ(stored("gone"), 0);
    EXPECT_EQ(stored("c2-gone"), 1);  // its listing failed
    EXPECT_EQ(stored("channel-msg"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'gone'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE content_id = 'gone'"), 0);
    // Progress reaches 3, the number of stored chats, so c3, which is not listed, and c2, whose
    // listing failed, count as steps too.
    EXPECT_EQ(last, 3u);
    // c3 holds no message: Graph is not asked for it.
    for (const auto& target : targets()) EXPECT_EQ(target.find("/c3/"), std::string::npos) << target;
}

// A chat whose listing never ends (a page linking back to itself) says nothing about what is gone.
TEST_F(TeamsCleanupTest, AListingThatDoesNotReachItsEndDeletesNothing) {
    // With "keep" alone listed, "gone" and "second-page" would look deleted; the listing must
    // reach its last page before a missing id means anything.
    peer.self_linking_page("/me/chats/c1/messages", R"([{"id":"keep"}])");
    EXPECT_EQ(cleanup_deleted_messages(*pool, client(), std::vector<std::string>{"c1"}, core::CancellationToken::never(),
                                       {})
                  .value(),
              0u);
    EXPECT_EQ(stored("gone") + stored("second-page"), 2);
}

// Stored rows are keyed by chat and message; Graph lists the message id alone.
TEST_F(TeamsCleanupTest, RowsKeyedByChatAndMessageAreMatchedByTheirGraphId) {
    message({.id = "c3/m-1", .source_id = "c3"});
    message({.id = "c3/m-2", .source_id = "c3"});
    // substr counts from 1, so position 4 of c3/m-1 begins after the slash and gives m-1.
    exec("UPDATE teams_messages SET remote_id = substr(id, 4) WHERE source_id = 'c3'");
    peer.pages("/me/chats/c3/messages", {R"([{"id":"m-1"}])"});
    // Comparing row keys with the listed ids would match neither row and delete both, a count of
    // 2.
    EXPECT_EQ(cleanup_deleted_messages(*pool, client(), std::vector<std::string>{"c3"}, core::CancellationToken::never(),
                                       {})
                  .value(),
              1u);
    EXPECT_EQ(stored("c3/m-1"), 1);
    EXPECT_EQ(stored("c3/m-2"), 0);
}

// RAISE(IGNORE) drops the delete of that row without raising an error, so the count has to come
// from the rows removed and not from the statement succeeding.
TEST_F(TeamsCleanupTest, AMessageWhoseRowStaysIsNotCountedAsDeleted) {
    // The statement succeeds without removing the row (another writer keeps it): nothing was deleted.
    exec("CREATE TRIGGER keep_gone BEFORE DELETE ON teams_messages WHEN old.id = 'gone' BEGIN SELECT RAISE(IGNORE); END");
    peer.pages("/me/chats/c1/messages", {R"([{"id":"keep"},{"id":"second-page"}])"});
    EXPECT_EQ(cleanup_deleted_messages(*pool, client(), std::vector<std::string>{"c1"}, core::CancellationToken::never(),
                                       {})
                  .value(),
              0u);
    EXPECT_EQ(stored("gone"), 1);
}

TEST_F(TeamsCleanupTest, GivenChatsAloneAreCheckedAndACancelledRunStopsBeforeAsking) {
    // An empty list means no chats, unlike nullopt, which means all of them; mixing up the two
    // would check every chat here.
    EXPECT_EQ(cleanup_deleted_messages(*pool, client(), std::vector<std::string>{}, core::CancellationToken::never(), {})
                  .value(),
              0u);
    // An empty page is a complete listing, so it counts as proof that c2 has no messages left in
    // Graph, and its one row goes.
    peer.pages("/me/chats/c2/messages", {R"([])"});
    EXPECT_EQ(cleanup_deleted_messages(*pool, client(), std::vector<std::string>{"c2"}, core::CancellationToken::never(),
                                       {})
                  .value(),
              1u);
    EXPECT_EQ(stored("gone"), 1);

    core::CancellationToken cancel;
    cancel.cancel();
    // Cancelling is reported as an error and not as a count of 0, so a caller can tell it from a
    // run that found nothing.
    EXPECT_EQ(cleanup_deleted_messages(*pool, client(), std::nullopt, cancel, {}).error().message(), "Cancelled");
    EXPECT_EQ(stored("gone"), 1);
}

}  // namespace
}  // namespace teams_test
