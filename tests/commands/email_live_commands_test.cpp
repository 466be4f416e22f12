// The live mailbox commands through the table against the loopback Graph peer: the mailbox's folders, folder
// pages with their embedding marks, a full message, its web link, and the quick and filtered searches (request
// forms, literal quoting, page steps), and the answers without a session.
#include <fmt/format.h>

#include "email_commands_fixture.h"

namespace commands_test {
namespace {

using testing_support::ScriptedResponse;

constexpr const char* mail_not_signed_in = "User not authenticated. Please sign in with Microsoft.";

// A listing page of messages with the given ids (each received a minute apart).
std::string message_page(const std::vector<std::string>& ids, std::optional<int> count = {}, bool next = false) {
    core::Json value = core::Json::array();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        value.push_back({{"id", ids[i]},
                         {"subject", "S " + ids[i]},
                         {"from", {{"emailAddress", {{"name", "Ana"}, {"address", "ana@x.com"}}}}},
                         {"receivedDateTime", fmt::format("2023-11-14T10:{:02}:00Z", 59 - i)},
                         {"bodyPreview", "p"},
                         {"isRead", false}});
    }
    core::Json page = {{"value", value}};
    if (count) page["@odata.count"] = *count;
    if (next) page["@odata.nextLink"] = "http://127.0.0.1:1/v1.0/me/messages?$skip=99";
    return page.dump();
}

class EmailLiveCommandsTest : public EmailCommandsTest {
protected:
    std::string last_query() const { return peer.requests().back().query; }
};

TEST_F(EmailLiveCommandsTest, TheMailboxListsItsFoldersRankedWithTotals) {
    sign_in();
    peer.json("/me", R"({"mail":null,"userPrincipalName":"ana@x.com","displayName":"Ana"})");
    peer.json("/me/mailFolders", R"({"value":[
        {"id":"z","displayName":"zeta","totalItemCount":1,"unreadItemCount":0},
        {"id":"o","displayName":"Outbox","totalItemCount":0,"unreadItemCount":0},
        {"id":"h","displayName":"Hidden","totalItemCount":5,"unreadItemCount":5,"isHidden":true},
        {"id":"a","displayName":"Alpha","totalItemCount":2,"unreadItemCount":1},
        {"id":"s","displayName":"Sent Items","totalItemCount":3,"unreadItemCount":0},
        {"id":"i","displayName":"bandeja de entrada","totalItemCount":10,"unreadItemCount":4}]})");
    const auto info = value("email_get_mailbox_info");
    EXPECT_EQ(info.dump(),
              R"({"email":"ana@x.com","display_name":"Ana","total_messages":16,"unread_messages":5,"folders":[)"
              R"({"id":"i","name":"bandeja de entrada","total_count":10,"unread_count":4,"folder_type":"inbox"},)"
              R"({"id":"s","name":"Sent Items","total_count":3,"unread_count":0,"folder_type":"sent"},)"
              R"({"id":"a","name":"Alpha","total_count":2,"unread_count":1,"folder_type":null},)"
              R"({"id":"o","name":"Outbox","total_count":0,"unread_count":0,"folder_type":"outbox"},)"
              R"({"id":"z","name":"zeta","total_count":1,"unread_count":0,"folder_type":null}]})");
    EXPECT_EQ(value("email_refresh_folders"), info);

    peer.fail("/me/mailFolders", 503);
    EXPECT_EQ(error("email_get_mailbox_info"), "Error al cargar información del buzón: Failed to fetch mail folders: "
                                                "Graph API returned error: 503 Service Unavailable - scripted failure");
}

TEST_F(EmailLiveCommandsTest, AFolderPageMarksEmbeddedMessagesAndStepsByWhatWasAskedFor) {
    sign_in();
    exec("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) "
         "VALUES ('m2', 'Email', 1, 0, 't', zeroblob(4)), ('m2', 'Email', 1, 1, 't', zeroblob(4)), "
         "('m3', 'Teams', 1, 0, 't', zeroblob(4))");
    peer.json("/me/mailFolders/in%2Fbox/messages", message_page({"m1", "m2", "m3"}, 400));

    const auto page = value("email_get_folder_messages", {{"folderId", "in/box"}, {"skip", 20}, {"maxResults", 10}});
    EXPECT_EQ(page["total_count"], 400);
    EXPECT_EQ(page["has_more"], true);
    EXPECT_EQ(page["next_skip"], 30);  // 20 + the 10 asked for, though 3 came
    EXPECT_EQ(page["emails"].size(), 3u);
    EXPECT_EQ(page["emails"][0].dump(),
              R"({"message_id":"m1","subject":"S m1","from_name":"Ana","from_email":"ana@x.com",)"
              R"("received_date":"2023-11-14T10:59:00Z","body_preview":"p","has_attachments":false,)"
              R"("importance":"normal","is_read":false,"has_embeddings":false})");
    EXPECT_EQ(page["emails"][1]["has_embeddings"], true);
    EXPECT_EQ(page["emails"][2]["has_embeddings"], false);
    const auto request = peer.requests().back();
    EXPECT_NE(request.query.find("$top=10&$skip=20&$count=true"), std::string::npos) << request.query;
    EXPECT_EQ(request.header("ConsistencyLevel"), "eventual");

    struct Case {
        core::Json max;
        std::string top;
    };
    for (const auto& c : {Case{200, "$top=50&"}, Case{nullptr, "$top=50&"}, Case{0, "$top=1&"}}) {
        SCOPED_TRACE(c.max.dump());
        const auto p = value("email_get_folder_messages", {{"folderId", "in/box"}, {"maxResults", c.max}});
        EXPECT_NE(last_query().find(c.top), std::string::npos) << last_query();
        EXPECT_EQ(p["next_skip"], std::stoi(c.top.substr(5)));
    }

    // The last page has no next step; a message without a read state shows as read.
    peer.json("/me/mailFolders/in%2Fbox/messages", R"({"value":[{"id":"x"}]})");
    const auto last = value("email_get_folder_messages", {{"folderId", "in/box"}});
    EXPECT_EQ(last["next_skip"], nullptr);
    EXPECT_EQ(last["total_count"], 0);
    EXPECT_EQ(last["emails"][0]["is_read"], true);
    EXPECT_EQ(last["emails"][0]["from_name"], "");
}

TEST_F(EmailLiveCommandsTest, AFullMessageComesAsGraphSentItWithItsHtmlCleaned) {
    sign_in();
    peer.json("/me/messages/A%2Bb%3D%3D", R"({"id":"A+b==","subject":"Hola","body":{"contentType":"html",
        "content":"<p><img src=\"cid:x\"></p>"},"from":{"emailAddress":{"name":"Ana","address":"ana@x.com"}},
        "toRecipients":[{"emailAddress":{"name":"Bo","address":"bo@x.com"}},{"emailAddress":{"address":"cy@x.com"}},
                        {"emailAddress":{"name":"Solo"}},{}],
        "receivedDateTime":"2023-11-14T10:00:00Z","categories":["Rojo"],"webLink":"https://outlook.office.com/x"})");
    EXPECT_EQ(value("email_get_content", {{"messageId", "A+b=="}}).dump(),
              R"({"message_id":"A+b==","subject":"Hola","from_name":"Ana","from_email":"ana@x.com",)"
              R"("to_recipients":["Bo <bo@x.com>","cy@x.com","Solo <>"],"cc_recipients":[],)"
              R"("received_date":"2023-11-14T10:00:00Z","body_content":"<p><img src=\"cid:x\"></p>",)"
              R"("body_content_type":"html","has_attachments":false,"importance":"normal",)"
              R"("web_link":"https://outlook.office.com/x","categories":["Rojo"]})");
    EXPECT_EQ(value("email_get_web_link", {{"messageId", "A+b=="}}), "https://outlook.office.com/x");

    // Mail is written by others: script and handlers never reach the window; a plain-text body is left as it is.
    peer.json("/me/messages/hostile", R"({"id":"hostile","body":{"contentType":"HTML",
        "content":"<p onclick=\"x()\">Hola<script>alert(1)</script></p>"}})");
    EXPECT_EQ(value("email_get_content", {{"messageId", "hostile"}})["body_content"], "<p>Hola</p>");
    peer.json("/me/messages/text", R"({"id":"text","body":{"contentType":"text","content":"a <b> c"}})");
    EXPECT_EQ(value("email_get_content", {{"messageId", "text"}})["body_content"], "a <b> c");

    peer.json("/me/messages/plain", R"({"id":"plain"})");
    const auto plain = value("email_get_content", {{"messageId", "plain"}});
    EXPECT_EQ(plain["body_content_type"], "text");
    EXPECT_EQ(plain["web_link"], "");
    EXPECT_EQ(error("email_get_web_link", {{"messageId", "plain"}}), "Email does not have a web link");

    peer.fail("/me/messages/gone", 404);
    EXPECT_TRUE(error("email_get_content", {{"messageId", "gone"}}).starts_with("Error al cargar correo: "));
    EXPECT_TRUE(error("email_get_web_link", {{"messageId", "gone"}}).starts_with("Error fetching email: "));
}

TEST_F(EmailLiveCommandsTest, TheQuickSearchChoosesItsRequestByTheQuery) {
    sign_in();
    peer.json("/me/messages", message_page({"m1", "m2"}, 900, true));
    struct Case {
        core::Json args;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        int total;
    };
    const Case cases[] = {
        {{{"query", "  informe  "}}, {"$search=%22informe%22&", "$top=25"}, {"$count", "$orderby", "$skip"}, -1},
        {{{"query", "*"}, {"maxResults", 80}}, {"$top=50", "$count=true", "$orderby=receivedDateTime%20desc"}, {"$search"}, 900},
        {{{"query", "   "}, {"maxResults", 5}}, {"$top=5", "$count=true"}, {"$search"}, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const auto page = value("email_search", c.args);
        EXPECT_EQ(page["total_count"], c.total);
        EXPECT_EQ(page["has_more"], true);
        EXPECT_EQ(page["next_skip"], nullptr);
        const auto r = peer.requests().back();
        for (const auto& p : c.present) EXPECT_NE(r.query.find(p), std::string::npos) << r.query;
        for (const auto& a : c.absent) EXPECT_EQ(r.query.find(a), std::string::npos) << r.query;
        EXPECT_EQ(r.has_header("ConsistencyLevel"), c.total != -1);
    }
}

TEST_F(EmailLiveCommandsTest, TheFilteredSearchQuotesLiteralsAndStepsByThePageSize) {
    sign_in();
    peer.json("/me/messages", message_page({"m1"}, 7, true));
    auto params = [](core::Json extra) {
        core::Json p = {{"unread_only", false}, {"has_attachments", false}};
        p.update(extra);
        return p;
    };
    struct Case {
        core::Json params;
        std::string filter;  // the decoded $filter, or "" for none
    };
    const Case cases[] = {
        {params({{"from", "o'brien@x.com"}}), "from/emailAddress/address eq 'o''brien@x.com'"},
        {params({{"from", "a@x.com, b@x.com"}}),
         "(from/emailAddress/address eq 'a@x.com' or from/emailAddress/address eq 'b@x.com')"},
        {params({{"to", "x'@y.com"}, {"unread_only", true}}),
         "isRead eq false and toRecipients/any(r:r/emailAddress/address eq 'x''@y.com')"},
        {params({{"received_after", "2024-3-1"}, {"received_before", "2024-03-31"}, {"query", "dropped"}}),
         "receivedDateTime ge 2024-03-01T00:00:00Z and receivedDateTime lt 2024-04-01T00:00:00Z"},
        {params({{"from", "Ana Pérez"}}), ""},
    };
    auto decoded_filter = [](const std::string& query) {
        const auto at = query.find("$filter=");
        if (at == std::string::npos) return std::string();
        std::string raw = query.substr(at + 8, query.find('&', at) - at - 8);
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 2 < raw.size() + 1) {
                out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(raw[i]);
            }
        }
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        const auto page = value("email_search_paginated", {{"params", c.params}, {"skip", 0}});
        EXPECT_EQ(page["next_skip"], 50);
        const std::string filter = decoded_filter(peer.requests().back().query);
        if (c.filter.empty()) {
            EXPECT_EQ(filter, "");
        } else {
            EXPECT_NE(filter.find(c.filter), std::string::npos) << filter;
        }
    }
    // The step is what was asked for; a skip of 0 is not sent.
    const auto page = value("email_search_paginated", {{"params", params(core::Json::object())}, {"skip", 30}, {"maxResults", 10}});
    EXPECT_EQ(page["next_skip"], 40);
    EXPECT_NE(last_query().find("$skip=30"), std::string::npos);

    // A control character never reaches a literal.
    const auto requests = peer.requests().size();
    EXPECT_EQ(error("email_search_paginated", {{"params", params({{"from", "a@x.com\r\nb"}})}, {"skip", 0}}),
              "Error de búsqueda: Invalid character in mail filter value");
    EXPECT_EQ(peer.requests().size(), requests);
    EXPECT_TRUE(error("email_search_paginated", {{"params", {{"unread_only", false}}}, {"skip", 0}})
                    .starts_with("invalid args `params`"));
}

TEST_F(EmailLiveCommandsTest, WithoutASessionEveryLiveCommandAnswersTheSignInText) {
    const std::pair<std::string, core::Json> calls[] = {
        {"email_get_mailbox_info", core::Json::object()},
        {"email_refresh_folders", core::Json::object()},
        {"email_get_folder_messages", {{"folderId", "f"}}},
        {"email_get_content", {{"messageId", "m"}}},
        {"email_get_web_link", {{"messageId", "m"}}},
        {"email_search", {{"query", "x"}}},
        {"email_search_paginated", {{"params", {{"unread_only", false}, {"has_attachments", false}}}, {"skip", 0}}},
        {"email_sync_folder", {{"folderId", "f"}}},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error(name, args), mail_not_signed_in);
    }
    EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace commands_test
