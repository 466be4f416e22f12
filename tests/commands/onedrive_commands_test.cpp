// The OneDrive browsing commands through the table against the loopback Graph peer: folder records in their key
// order, the request targets, the thumbnail data URL, and the error texts the page receives.
#include <chrono>

#include "auth/token_manager.h"
#include "commands_fixture.h"
#include "support/graph_peer.h"

namespace commands_test {
namespace {

using testing_support::ScriptedResponse;

constexpr const char* onedrive_not_signed_in = "Failed to get access token: User not authenticated. Please sign in with Microsoft.";

class OneDriveCommandsTest : public CommandsFixture {
protected:
    OneDriveCommandsTest() {
        context.token_manager = std::make_shared<lumora::auth::TokenManager>();
        context.graph_url = peer.base_url();
    }
    void sign_in() {
        context.token_manager->update_cached_token(peer.token(),
                                                   std::chrono::system_clock::now() + std::chrono::hours(1));
    }

    testing_support::GraphPeer peer;
};

TEST_F(OneDriveCommandsTest, FoldersOfTheRootAreListedFromEveryPageWithTheirPaths) {
    sign_in();
    peer.pages("/me/drive/root/children",
               {R"([{"id":"f1","name":"Docs","folder":{"childCount":3},"parentReference":{"path":"/drive/root:"}},
                    {"id":"x","name":"nota.txt","file":{"mimeType":"text/plain"},"parentReference":{"path":"/drive/root:"}}])",
                R"([{"id":"f2","name":"Proyectos","folder":{},"parentReference":{"path":"/drive/root:/Trabajo"}}])"});

    EXPECT_EQ(value("list_onedrive_folders").dump(),
              R"([{"id":"f1","name":"Docs","path":"/Docs","child_count":3},)"
              R"({"id":"f2","name":"Proyectos","path":"/Trabajo/Proyectos","child_count":null}])");
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1.0/me/drive/root/children?$top=200");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + peer.token());
    EXPECT_EQ(requests[1].query, "$skiptoken=1");

    // A null parent is the root too.
    EXPECT_EQ(value("list_onedrive_folders", {{"parentId", nullptr}}).size(), 2u);
}

TEST_F(OneDriveCommandsTest, AFolderIsListedByItsIdAsOnePathSegment) {
    sign_in();
    peer.pages("/me/drive/items/A1%2F..%3F/children", {R"([])"});
    EXPECT_EQ(value("list_onedrive_folders", {{"parentId", "A1/..?"}}), core::Json::array());
    EXPECT_EQ(peer.requests().at(0).target, "/v1.0/me/drive/items/A1%2F..%3F/children?$top=200");
}

TEST_F(OneDriveCommandsTest, TheThumbnailIsADataUrlOfTheLargeImage) {
    sign_in();
    struct Case {
        const char* item_id;
        const char* route;
        ScriptedResponse answer;
        const char* expected;
    };
    const Case cases[] = {
        {"i1", "/me/drive/items/i1/thumbnails/0/large/content",
         ScriptedResponse::text("JPEG").with_header("Content-Type", "image/jpeg"), "data:image/jpeg;base64,SlBFRw=="},
        {"i 2", "/me/drive/items/i%202/thumbnails/0/large/content",
         ScriptedResponse::text("PNG").with_header("Content-Type", "image/png"), "data:image/png;base64,UE5H"},
        // An answer that names no image type is shown as JPEG; an empty one still gives a data URL.
        {"i3", "/me/drive/items/i3/thumbnails/0/large/content",
         ScriptedResponse::text("").with_header("Content-Type", "application/octet-stream"), "data:image/jpeg;base64,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item_id);
        peer.raw(c.route, c.answer);
        EXPECT_EQ(value("onedrive_get_thumbnail", {{"itemId", c.item_id}}), c.expected);
        EXPECT_EQ(peer.requests().back().header("Authorization"), "Bearer " + peer.token());
        EXPECT_NE(peer.requests().back().header("Accept"), "application/json");
    }
}

TEST_F(OneDriveCommandsTest, FailuresAnswerTheirCommandsErrorText) {
    // Nobody signed in: no request is made.
    EXPECT_EQ(error("list_onedrive_folders"), onedrive_not_signed_in);
    EXPECT_EQ(error("onedrive_get_thumbnail", {{"itemId", "i1"}}), onedrive_not_signed_in);
    EXPECT_TRUE(peer.requests().empty());

    sign_in();
    const std::string refused = "404 Not Found - scripted failure";
    peer.fail("/me/drive/items/gone/children", 404);
    EXPECT_EQ(error("list_onedrive_folders", {{"parentId", "gone"}}),
              "Failed to list OneDrive folders: Graph API returned error: " + refused);
    peer.fail("/me/drive/items/gone/thumbnails/0/large/content", 404);
    EXPECT_EQ(error("onedrive_get_thumbnail", {{"itemId", "gone"}}),
              "Failed to get thumbnail: Failed to download content: " + refused);

    // A page that is not a drive-item list.
    peer.json("/me/drive/items/odd/children", R"({"value":{"id":"f"}})");
    EXPECT_EQ(error("list_onedrive_folders", {{"parentId", "odd"}}),
              "Failed to list OneDrive folders: Failed to parse Graph API response");

    // Nothing listens on port 1: the thumbnail is asked once.
    context.graph_url = "http://127.0.0.1:1/v1.0";
    EXPECT_EQ(error("onedrive_get_thumbnail", {{"itemId", "i1"}}),
              "Failed to get thumbnail: Failed to send request to Graph API: could not connect");
}

TEST_F(OneDriveCommandsTest, ArgumentsAreCheckedBeforeAnyRequest) {
    sign_in();
    EXPECT_TRUE(error("onedrive_get_thumbnail").starts_with("invalid args `itemId` for command `onedrive_get_thumbnail`"));
    EXPECT_TRUE(error("list_onedrive_folders", {{"parentId", 7}})
                    .starts_with("invalid args `parentId` for command `list_onedrive_folders`"));
    EXPECT_TRUE(peer.requests().empty());

    context.token_manager.reset();
    EXPECT_EQ(error("list_onedrive_folders"), lumora::commands::state_not_managed("tokenManager", "list_onedrive_folders"));
}

}  // namespace
}  // namespace commands_test
