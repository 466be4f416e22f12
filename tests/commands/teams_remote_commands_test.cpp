// The Teams commands that reach Graph or the desktop, through the command table against the loopback Graph peer
// and a real database: message content, photos, links, the update check and the clean-up.
#include <chrono>
#include <mutex>

#include "auth/token_manager.h"
#include "commands_fixture.h"
#include "files/desktop_opener.h"
#include "store/connection.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "support/graph_peer.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace commands_test {
namespace {

using testing_support::ScriptedResponse;

// Expected by the photo and clean-up tests. Reading message content does not need it: without a
// session that command still answers, with the stored body.
constexpr const char* teams_not_signed_in = "User not authenticated. Please sign in with Microsoft.";

// Stands in for the desktop so that a link is recorded rather than opened. The file methods fail,
// so a command that took a link for a path would get an error instead of passing unnoticed. The
// mutex covers the list because a command may run on a thread other than the test's.
class UrlRecorder final : public lumora::files::DesktopOpener {
public:
    core::Result<void> open_path(const std::filesystem::path&) override { return core::fail("not a file"); }
    core::Result<void> open_url(const std::string& url) override {
        std::lock_guard lock(mutex);
        // The refusal comes before the push, so a refused link does not appear in `opened()`.
        if (refuse) return core::fail("sin navegador");
        urls.push_back(url);
        return {};
    }
    core::Result<void> show_item(const std::filesystem::path&) override { return core::fail("not a file"); }
    // Returns a copy made under the lock, which the test can compare without holding it.
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex);
        return urls;
    }
    bool refuse = false;

private:
    std::mutex mutex;
    std::vector<std::string> urls;
};

// Each test starts signed out, with one team, two channels and two chats. The context is given
// plain pointers to the database, opener and sink, so these members have to live as long as
// commands run. `dir` is declared before `db` and is therefore destroyed after it.
class TeamsRemoteCommandsTest : public CommandsFixture {
protected:
    TeamsRemoteCommandsTest() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        db = lumora::store::init_database(options).value();
        EXPECT_TRUE(lumora::store::ensure_pipeline_schema(*db));
        context.db = db.get();
        context.token_manager = std::make_shared<lumora::auth::TokenManager>();
        context.graph_url = peer.base_url();
        context.opener = &opener;
        context.events = &sink;
        exec("INSERT INTO teams_groups (id, display_name) VALUES ('t1', 'Ventas')");
        // The two channels differ in their link: ch1 has an https one, while ch2 has a
        // `javascript:` one that the opening test expects to be turned down.
        exec("INSERT INTO teams_channels (id, team_id, display_name, web_url) VALUES "
             "('ch1', 't1', 'General', 'https://teams.example/ch1'), ('ch2', 't1', 'Otro', 'javascript:alert(1)')");
        // c2 has no link, which leaves a message of that chat without any fallback.
        exec("INSERT INTO teams_chats (id, chat_type, web_url) VALUES ('c1', 'group', 'https://teams.example/c1'), "
             "('c2', 'oneOnOne', NULL)");
    }
    // The token is the peer's own, and its expiry lies an hour ahead so that it stays valid
    // throughout a test.
    void sign_in() {
        context.token_manager->update_cached_token(peer.token(),
                                                   std::chrono::system_clock::now() + std::chrono::hours(1));
    }
    // ASSERT macros return from the enclosing function, so they need a void helper and cannot
    // stand in the constructor. A failure here ends the helper, not the test that called it.
    void exec(const std::string& sql, std::initializer_list<lumora::store::Param> params = {}) {
        auto connection = db->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute(sql, params)) << sql;
    }
    // Inserts a message and returns its SQLite rowid, the number that the commands take as
    // `numericId`. `source` is the id of a chat or a channel, according to `type`; it leads to the
    // fallback link when `url` is null or empty.
    std::int64_t message(const std::string& id, const std::string& type, const std::string& source,
                         std::optional<std::string> url, std::optional<std::string> body = std::nullopt) {
        exec("INSERT INTO teams_messages (id, source_type, source_id, team_id, from_user_name, body_content, "
             "created_date_time, web_url) VALUES (?, ?, ?, 't1', 'Ana', ?, '2024-05-01T10:00:00Z', ?)",
             {id, type, source, body, url});
        auto connection = db->acquire();
        return (*connection)->fetch_int("SELECT rowid FROM teams_messages WHERE id = ?", {id}).value();
    }

    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> db;
    testing_support::GraphPeer peer;
    UrlRecorder opener;
    testing_support::RecordingEventSink sink;
};

// Signed out, the image keeps its stored address and the peer sees no request. Signed in, the
// image is fetched and put into the body as a data URL.
TEST_F(TeamsRemoteCommandsTest, MessageContentInlinesImagesOnlyWithASession) {
    message("m1", "chat", "c1", std::nullopt,
            R"(<p>Foto</p><img src="https://graph/chats/c1/messages/m1/hostedContents/h1/$value">)");
    const std::string offline = value("teams_get_message_content", {{"messageId", "m1"}});
    EXPECT_NE(offline.find("hostedContents/h1/$value"), std::string::npos);
    EXPECT_TRUE(peer.requests().empty());

    sign_in();
    peer.raw("/chats/c1/messages/m1/hostedContents/h1/$value",
             ScriptedResponse::text("IMG").with_header("Content-Type", "image/jpeg"));
    const std::string online = value("teams_get_message_content", {{"messageId", "m1"}});
    EXPECT_NE(online.find("data:image/jpeg;base64,SU1H"), std::string::npos);
    EXPECT_EQ(peer.requests().at(0).header("Authorization"), "Bearer " + peer.token());
    EXPECT_EQ(error("teams_get_message_content", {{"messageId", "nope"}}), "Message not found");
}

TEST_F(TeamsRemoteCommandsTest, PhotosComeFromTheCacheOrFromGraph) {
    // The blob holds the bytes 41 42, "AB", which give `QUI=` in base64. A null `expires_at` does
    // not count as expired.
    exec("INSERT INTO user_photos (user_id, photo_data, content_type, downloaded_at, expires_at) "
         "VALUES ('cached', x'4142', 'image/png', 1, NULL)");
    // Asked before the sign-in, so the answer has to come from the cache. The next user is not
    // cached and needs a session.
    EXPECT_EQ(value("teams_get_user_photo", {{"userId", "cached"}}), "data:image/png;base64,QUI=");
    EXPECT_EQ(error("teams_get_user_photo", {{"userId", "u2"}}), teams_not_signed_in);
    sign_in();
    // A 404 from Graph means that the user has no photo, and the command answers null instead of
    // an error.
    peer.fail("/users/u2/photo/$value", 404);
    EXPECT_EQ(value("teams_get_user_photo", {{"userId", "u2"}}), nullptr);
}

// The rows cover the order of choice: the message's own link first, then that of its chat or
// channel. An empty string counts as no link, just like null. `unsafe` has a `file:` link and a
// channel with a `javascript:` one, so neither step yields anything to open.
TEST_F(TeamsRemoteCommandsTest, OpeningAMessageUsesOnlyHttpsLinks) {
    const auto own = message("own", "chat", "c1", "https://teams.example/own");
    const auto in_chat = message("in-chat", "chat", "c1", std::string(""));
    const auto in_channel = message("in-channel", "channel", "ch1", std::nullopt);
    const auto unsafe = message("unsafe", "channel", "ch2", "file:///etc/passwd");
    const auto bare_chat = message("bare", "chat", "c2", std::nullopt);
    EXPECT_EQ(value("teams_open_message", {{"numericId", own}}), nullptr);
    EXPECT_EQ(value("teams_open_message", {{"numericId", in_chat}}), nullptr);
    EXPECT_EQ(value("teams_open_message", {{"numericId", in_channel}}), nullptr);
    EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://teams.example/own", "https://teams.example/c1",
                                                          "https://teams.example/ch1"}));
    EXPECT_EQ(error("teams_open_message", {{"numericId", unsafe}}), "No hay enlace disponible para este canal");
    EXPECT_EQ(error("teams_open_message", {{"numericId", bare_chat}}), "No hay enlace disponible para este chat");
    // Still the three links from before: the two failed calls did not reach the opener's list.
    EXPECT_EQ(opener.opened().size(), 3u);
    EXPECT_EQ(error("teams_open_message", {{"numericId", 999}}), "Message not found with id: 999");
    // With the opener refusing, the error text tells which link was tried: "message" for the
    // message's own, "chat" for the fallback.
    opener.refuse = true;
    EXPECT_EQ(error("teams_open_message", {{"numericId", own}}), "Failed to open Teams message: sin navegador");
    EXPECT_EQ(error("teams_open_message", {{"numericId", in_chat}}), "Failed to open Teams chat: sin navegador");

    EXPECT_EQ(value("teams_get_message_id", {{"numericId", own}}), "own");
    EXPECT_EQ(error("teams_get_message_id", {{"numericId", 999}}), "Message not found with numeric id: 999");
    // A negative number fails as an argument, whereas 999 is a valid argument with no row. Just
    // the start is compared, which leaves the rest of the wording free.
    EXPECT_TRUE(error("teams_get_message_id", {{"numericId", -1}})
                    .starts_with("invalid args `numericId` for command `teams_get_message_id`"));
}

TEST_F(TeamsRemoteCommandsTest, TheUpdateCheckReportsProgressAndDegradesWithoutASession) {
    message("m1", "chat", "c1", std::nullopt);
    auto offline = value("teams_check_for_updates");
    EXPECT_EQ(offline["needs_initial_sync"], false);
    EXPECT_EQ(offline["channels_with_updates"], core::Json::array());
    EXPECT_EQ(offline["total_local_messages"], 1);

    sign_in();
    // The chat's time equals that of the stored message, yet c1 is reported: equal times do not
    // mark it as up to date. Both seeded channels are reported too, with no channel page scripted.
    peer.pages("/me/chats", {R"([{"id":"c1","lastUpdatedDateTime":"2024-05-01T10:00:00Z"}])"});
    auto online = value("teams_check_for_updates");
    EXPECT_EQ(online["chats_with_updates"], core::Json::array({"c1"}));
    EXPECT_EQ(online["channels_with_updates"].size(), 2u);
    // One progress event is enough; their number and their place among other events are left open.
    bool progressed = false;
    for (const auto& event : sink.events()) progressed = progressed || event.name == "teams-update-check-progress";
    EXPECT_TRUE(progressed);
}

TEST_F(TeamsRemoteCommandsTest, TheCleanUpNeedsASessionAndCountsDeletedMessages) {
    message("kept", "chat", "c1", std::nullopt);
    message("gone", "chat", "c1", std::nullopt);
    EXPECT_EQ(error("teams_cleanup_deleted_messages"), teams_not_signed_in);
    sign_in();
    // The peer lists `kept` alone, so `gone` is the one stored message that Graph no longer has,
    // and the count is 1.
    peer.pages("/me/chats/c1/messages", {R"([{"id":"kept"}])"});
    EXPECT_EQ(value("teams_cleanup_deleted_messages", {{"chatIds", {"c1"}}}), 1);
    EXPECT_EQ(value("teams_cleanup_deleted_messages", {{"chatIds", core::Json::array()}}), 0);
    // Cancelling a known operation that is not running answers false, while an unknown name is an
    // error.
    EXPECT_EQ(value("teams_cancel_operation", {{"operation", "cleanup_deleted_messages"}}), false);
    EXPECT_EQ(error("teams_cancel_operation", {{"operation", "other"}}), "Unknown Teams operation: other");
}

}  // namespace
}  // namespace commands_test
