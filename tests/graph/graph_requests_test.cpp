// The Graph requests against the loopback Graph peer: exact targets and headers, id encoding, paging, clamps,
// the mail filter ordering that Graph accepts, downloads and the transcript reader.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "config/endpoints.h"
#include "graph/downloads.h"
#include "graph/graph_requests.h"
#include "graph/mail_client.h"
#include "graph/webvtt.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "graph_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora::graph;
using graph_testing::PeerFixture;
using testing_support::ScriptedResponse;

TEST(GraphRequestsTest, CalendarViewAndEventTargetsAndHeaders) {
    PeerFixture f;
    f.peer.pages("/me/calendars/cal%2F1/calendarView", {R"([{"id":"e1"}])", R"([{"id":"e2"}])"});
    auto events = get_calendar_view(f.client, "2025-03-01T00:00:00", "2025-04-01T00:00:00", std::string("cal/1"));
    ASSERT_TRUE(events) << events.error().chain();
    EXPECT_EQ(events->size(), 2u);
    const auto first = f.peer.requests().at(0);
    EXPECT_EQ(first.target, "/v1.0/me/calendars/cal%2F1/calendarView?startDateTime=2025-03-01T00%3A00%3A00&endDateTime="
                            "2025-04-01T00%3A00%3A00&$top=100&$orderby=start/dateTime&$select=" +
                                std::string(event_select_fields));
    EXPECT_EQ(first.header("Prefer"), "outlook.timezone=\"UTC\"");
    EXPECT_EQ(f.peer.requests().at(1).header("Prefer"), "outlook.timezone=\"UTC\"");

    f.peer.json("/me/events/AAMkAD_x-y%3D/attachments",
                R"({"value":[{"id":"a1","@odata.type":"#microsoft.graph.fileAttachment","size":12,"isInline":true}]})");
    auto attachments = get_event_attachments(f.client, "AAMkAD+x/y=");
    ASSERT_TRUE(attachments) << attachments.error().chain();
    EXPECT_EQ(attachments->at(0).odataType, "#microsoft.graph.fileAttachment");
    EXPECT_EQ(attachments->at(0).size, 12);

    f.peer.json("/me/events/AAMkAD_x-y%3D", R"({"id":"AAMkAD+x/y="})");
    auto event = get_event(f.client, "AAMkAD+x/y=");
    ASSERT_TRUE(event) << event.error().chain();
    EXPECT_EQ(f.peer.requests().back().path, "/v1.0/me/events/AAMkAD_x-y%3D");
}

TEST(GraphRequestsTest, EventSearchBodyClampsHitIdsAndTotals) {
    PeerFixture f;
    f.peer.json("/search/query", R"({"value":[{"hitsContainers":[
        {"total":4294967295,"moreResultsAvailable":true,"hits":[
            {"hitId":"AB+c/d=","resource":{"@odata.type":"#microsoft.graph.event","subject":"Uno"}},
            {"hitId":"x","resource":"not an event"}]},
        {"total":4294967295,"hits":[]}]}]})",
                200, "POST");
    auto page = search_events(f.client, "plan", 0, 1000);
    ASSERT_TRUE(page) << page.error().chain();
    ASSERT_EQ(page->events.size(), 1u);
    EXPECT_EQ(page->events[0].id, "AB_c-d=");
    EXPECT_EQ(page->total, 2 * 4294967295LL);
    EXPECT_TRUE(page->more);
    const auto request = f.peer.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Prefer"), "outlook.timezone=\"UTC\"");
    EXPECT_NE(request.body.find(R"("entityTypes":["event"])"), std::string::npos) << request.body;
    EXPECT_NE(request.body.find(R"("size":500)"), std::string::npos);
    EXPECT_NE(request.body.find(R"("query":{"queryString":"plan"})"), std::string::npos);

    search_events(f.client, "plan", 0, 0);
    EXPECT_NE(f.peer.requests().back().body.find(R"("size":1)"), std::string::npos);
}

TEST(GraphRequestsTest, DirectoryIdsAreEncodedAndAMissingManagerIsNone) {
    PeerFixture f;
    f.peer.fail("/users/name%40dom.com/manager", 404);
    auto manager = get_user_manager(f.client, "name@dom.com");
    ASSERT_TRUE(manager) << manager.error().chain();
    EXPECT_FALSE(*manager);
    f.peer.fail("/users/name%40dom.com/manager", 403);
    EXPECT_FALSE(get_user_manager(f.client, "name@dom.com"));

    f.peer.json("/me/people", R"({"value":[{"id":"p1"}]})");
    ASSERT_TRUE(search_people(f.client, "ana lópez", 500));
    const auto target = f.peer.requests().back().target;
    EXPECT_EQ(target.substr(0, target.find("&$select")), "/v1.0/me/people?$search=\"ana%20l%C3%B3pez\"&$top=100");
    ASSERT_TRUE(search_people(f.client, "x", -5));
    EXPECT_NE(f.peer.requests().back().target.find("&$top=1&"), std::string::npos);

    f.peer.json("/users/..%2Fme", R"({"id":"u"})");
    EXPECT_TRUE(get_user(f.client, "../me"));

    // Direct reports are one page: the next link is not followed.
    f.peer.pages("/me/directReports", {R"([{"id":"r1"}])", R"([{"id":"r2"}])"});
    const std::size_t before = f.peer.requests().size();
    EXPECT_EQ(get_my_direct_reports(f.client).value().size(), 1u);
    EXPECT_EQ(f.peer.requests().size(), before + 1);
}

TEST(GraphRequestsTest, TheBaseAddressComesFromTheProcessEndpoints) {
    testing_support::GraphPeer peer;
    testing_support::TempDir dir;
    const auto file = dir.path() / "endpoints.json";
    {
        std::ofstream out(file);
        out << R"({"microsoft_graph_url":")" << peer.base_url() << R"("})";
    }
    lumora::config::Endpoints::use_for_process(lumora::config::Endpoints::from_file(file).value());
    auto client = GraphClient::for_process(std::make_shared<lumora::auth::StaticTokenProvider>(peer.token()));
    ASSERT_TRUE(client) << client.error().chain();
    peer.json("/me", R"({"id":"u1"})");
    EXPECT_TRUE(client->get_json<GraphUser>("/me"));
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(GraphRequestsTest, OneNoteAndTeamsListingsFollowNextLinks) {
    PeerFixture f;
    f.peer.pages("/me/onenote/sections/s%201/pages",
                 {R"([{"id":"p1","title":"","createdDateTime":"c","lastModifiedDateTime":"m"}])",
                  R"([{"id":"p2","title":"b","createdDateTime":"c","lastModifiedDateTime":"m","level":2}])"});
    auto pages = list_section_pages(f.client, "s 1");
    ASSERT_TRUE(pages) << pages.error().chain();
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_EQ(pages->at(1).level, 2);
    const std::string book = R"({"id":"%","displayName":"d","createdDateTime":"c","lastModifiedDateTime":"m"})";
    auto named = [&](std::string id) {
        std::string text = book;
        return text.replace(text.find('%'), 1, id);
    };
    f.peer.pages("/me/onenote/notebooks", {"[" + named("n1") + "]", "[" + named("n2") + "]"});
    f.peer.pages("/me/onenote/notebooks/n2/sections", {"[" + named("s1") + "]", "[" + named("s2") + "]"});
    EXPECT_EQ(list_notebooks(f.client).value().size(), 2u);
    EXPECT_EQ(list_notebook_sections(f.client, "n2").value().size(), 2u);

    // Each message its own time: a bound among messages of one time is another case (below).
    const auto message_at = [](int t) {
        return fmt::format(R"({{"id":"m{}","body":{{"contentType":"html","content":""}},"createdDateTime":"2025-02-0{}T10:00:00Z"}})", t, t);
    };
    f.peer.pages("/me/chats/19%3Achat/messages",
                 {"[" + message_at(4) + "," + message_at(3) + "]", "[" + message_at(2) + "]", "[" + message_at(1) + "]"});
    const std::size_t first_message_request = f.peer.requests().size();
    auto messages = list_chat_messages(f.client, "19:chat", 100, std::string("2025-01-31T10:00:00Z"));
    ASSERT_TRUE(messages) << messages.error().chain();
    EXPECT_EQ(messages->size(), 4u);
    const auto first = f.peer.requests().at(first_message_request);
    EXPECT_EQ(first.target, "/v1.0/me/chats/19%3Achat/messages?$top=50&$orderby=lastModifiedDateTime%20desc&$filter="
                            "lastModifiedDateTime%20gt%202025-01-31T10%3A00%3A00Z");

    const std::size_t before = f.peer.requests().size();
    auto few = list_chat_messages(f.client, "19:chat", 3);
    ASSERT_TRUE(few);
    EXPECT_EQ(few->size(), 3u);
    EXPECT_EQ(f.peer.requests().at(before).query, "$top=3");

    // A bound reached by messages that all share one time goes on through that time and takes the first older one.
    const auto same = [](int n) {
        return fmt::format(R"({{"id":"s{}","body":{{"contentType":"html","content":""}},"createdDateTime":"2025-02-05T10:00:00Z"}})", n);
    };
    f.peer.pages("/me/chats/tie/messages",
                 {"[" + same(1) + "," + same(2) + "]", "[" + same(3) + "," + message_at(1) + "," + message_at(0) + "]"});
    auto tie = chat_message_listing(f.client, "tie", 2);
    ASSERT_TRUE(tie);
    ASSERT_EQ(tie->items.size(), 4u);
    EXPECT_EQ(tie->items.back().id, "m1");
    EXPECT_FALSE(tie->complete);
}

// A listing that stops before its end (a page linking back to itself, the page cap) is never taken for the whole:
// whole listings fail, and the bounded message listings say they are incomplete.
TEST(GraphRequestsTest, AListingThatDoesNotReachItsEndIsIncomplete) {
    PeerFixture f;
    const std::string book = R"({"id":"n1","displayName":"d","createdDateTime":"c","lastModifiedDateTime":"m"})";
    f.peer.self_linking_page("/me/onenote/notebooks", "[" + book + "]");
    auto looping = list_notebooks(f.client);
    ASSERT_FALSE(looping);
    EXPECT_TRUE(looping.error().is(GraphError::Incomplete)) << looping.error().chain();
    EXPECT_LE(f.peer.requests().size(), 3u);  // the repeated link is not followed again

    auto page = fetch_all_pages<Notebook>(f.client, GraphRequest::get("/me/onenote/notebooks"));
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->complete);

    f.peer.pages("/me/onenote/notebooks", {"[" + book + "]", "[" + book + "]"});
    auto options = f.client.options();
    options.max_listing_pages = 1;
    const auto capped = GraphClient::from_access_token(f.peer.token(), options);
    auto cut = list_notebooks(capped);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is(GraphError::Incomplete));
    EXPECT_EQ(list_notebooks(f.client).value().size(), 2u);

    const std::string message = R"({"id":"m","body":{"contentType":"html","content":""},"createdDateTime":"c"})";
    f.peer.self_linking_page("/me/chats/c/messages", "[" + message + "]");
    auto messages = chat_message_listing(f.client, "c", 100);
    ASSERT_TRUE(messages);
    EXPECT_FALSE(messages->complete);
    const auto message_at = [](int t) {
        return fmt::format(R"({{"id":"m{}","body":{{"contentType":"html","content":""}},"createdDateTime":"2025-02-0{}T10:00:00Z"}})", t, t);
    };
    f.peer.pages("/me/chats/c/messages", {"[" + message_at(3) + "," + message_at(2) + "]", "[" + message_at(1) + "]"});
    EXPECT_TRUE(chat_message_listing(f.client, "c", 100).value().complete);
    EXPECT_FALSE(chat_message_listing(f.client, "c", 2).value().complete);
}

TEST(GraphRequestsTest, TeamsMessagesAreKeptByTheirLastChange) {
    const auto since = core::parse_rfc3339("2025-02-01T00:00:00Z").value();
    auto message = [](std::string content, std::string created, std::optional<std::string> modified) {
        TeamsMessage m;
        m.id = "m";
        m.body = {"html", std::move(content)};
        m.createdDateTime = std::move(created);
        m.lastModifiedDateTime = std::move(modified);
        return m;
    };
    struct Case {
        TeamsMessage m;
        bool kept;
    };
    const Case cases[] = {
        {message("<systemEventMessage/>", "2025-03-01T00:00:00Z", std::nullopt), false},
        {message("  ", "2025-03-01T00:00:00Z", std::nullopt), false},
        {message("hola", "2025-01-01T00:00:00Z", std::nullopt), false},
        {message("hola", "2025-01-01T00:00:00Z", std::string("2025-02-03T00:00:00Z")), true},  // an edit
        {message("hola", "2025-02-01T00:00:00Z", std::nullopt), true},
        {message("hola", "not a time", std::nullopt), true},
    };
    for (const auto& c : cases) EXPECT_EQ(keep_teams_message(c.m, since), c.kept) << c.m.createdDateTime;
    EXPECT_TRUE(keep_teams_message(cases[2].m, std::nullopt));
}

struct SearchCase {
    std::optional<std::string> query;
    std::optional<MailSearchFilters> filters;
    std::string expected_query;  // after "/me/messages?"
    bool consistency;
};

TEST(GraphRequestsTest, MailSearchBuildsTheRequestGraphAccepts) {
    const std::string select =
        "$select=id,subject,from,toRecipients,receivedDateTime,bodyPreview,hasAttachments,importance,isRead,webLink,"
        "conversationId";
    MailSearchFilters unread;
    unread.unread_only = true;
    MailSearchFilters dated;
    dated.received_after = "2025-3-1";
    dated.received_before = "2025-03-31";
    dated.importance = "high";
    MailSearchFilters senders;
    senders.from = "a@x.com, b'o@y.com, nombre";
    MailSearchFilters bad_date;
    bad_date.received_after = "31/03/2025";
    const SearchCase cases[] = {
        {std::nullopt, std::nullopt, select + "&$top=25&$count=true&$orderby=receivedDateTime%20desc", true},
        {std::string("  informe \"final\" "), std::nullopt, "$search=%22informe%20final%22&" + select + "&$top=25", false},
        // A filter without a date clause starts with an always-true date clause, or Graph refuses the sort.
        {std::string("informe"), unread,
         "$filter=receivedDateTime%20ge%201900-01-01T00%3A00%3A00Z%20and%20isRead%20eq%20false&" + select +
             "&$top=25&$count=true&$orderby=receivedDateTime%20desc",
         true},
        {std::nullopt, dated,
         "$filter=receivedDateTime%20ge%202025-03-01T00%3A00%3A00Z%20and%20receivedDateTime%20lt%202025-04-01T00%3A00%3A00Z"
         "%20and%20importance%20eq%20%27high%27&" + select + "&$top=25&$count=true&$orderby=receivedDateTime%20desc",
         true},
        {std::nullopt, senders,
         "$filter=receivedDateTime%20ge%201900-01-01T00%3A00%3A00Z%20and%20%28from%2FemailAddress%2Faddress%20eq%20%27a%40x.com%27"
         "%20or%20from%2FemailAddress%2Faddress%20eq%20%27b%27%27o%40y.com%27%29&" + select +
             "&$top=25&$count=true&$orderby=receivedDateTime%20desc",
         true},
        {std::nullopt, bad_date, select + "&$top=25&$count=true&$orderby=receivedDateTime%20desc", true},
    };
    for (const auto& c : cases) {
        PeerFixture f;
        f.peer.json("/me/messages", R"({"value":[{"id":"m1"}],"@odata.count":7})");
        auto result = unified_search(f.client, c.query, c.filters, std::nullopt, std::nullopt);
        ASSERT_TRUE(result) << result.error().chain();
        const auto request = f.peer.requests().at(0);
        EXPECT_EQ(request.query, c.expected_query);
        EXPECT_EQ(request.has_header("ConsistencyLevel"), c.consistency) << c.expected_query;
        EXPECT_EQ(result->total_count, c.consistency ? 7 : 1);
    }
    PeerFixture f;
    f.peer.json("/me/messages", R"({"value":[],"@odata.nextLink":"x"})");
    auto paged = unified_search(f.client, std::string("x"), std::nullopt, 0, 30);
    ASSERT_TRUE(paged);
    EXPECT_EQ(paged->query_description, "search=Some(\"\\\"x\\\"\"), filter=None");
    EXPECT_EQ(paged->total_count, -1);
    EXPECT_NE(f.peer.requests().at(0).query.find("&$top=1&$skip=30"), std::string::npos);
}

TEST(GraphRequestsTest, MailboxStatsRankFoldersAndToleratePoorProfiles) {
    PeerFixture f;
    f.peer.fail("/me", 401);
    f.peer.json("/me/mailFolders", R"({"value":[
        {"id":"1","displayName":"Zeta","totalItemCount":2147483647},{"id":"2","displayName":"Outbox"},
        {"id":"3","displayName":"ARCHIVO","totalItemCount":2147483647},{"id":"4","displayName":"alpha"},
        {"id":"5","displayName":"Inbox","unreadItemCount":3},{"id":"6","displayName":"Hidden","isHidden":true,"totalItemCount":9}]})");
    auto stats = get_mailbox_stats(f.client);
    ASSERT_TRUE(stats) << stats.error().chain();
    std::vector<std::string> names;
    for (const auto& folder : stats->folders) names.push_back(folder.display_name);
    EXPECT_EQ(names, (std::vector<std::string>{"Inbox", "ARCHIVO", "alpha", "Outbox", "Zeta"}));
    EXPECT_EQ(stats->email, "Unknown");
    EXPECT_EQ(stats->total_messages, 2LL * 2147483647);
    EXPECT_EQ(stats->unread_messages, 3);

    PeerFixture g;
    g.peer.json("/me", R"({"mail":null,"userPrincipalName":"vaz@example.com","displayName":"Vaz"})");
    g.peer.fail("/me/mailFolders", 503);
    auto failed = get_mailbox_stats(g.client);
    ASSERT_FALSE(failed);
    // The service's own message, never its raw body, as every Graph refusal.
    EXPECT_EQ(failed.error().message(), "Failed to fetch mail folders: Graph API returned error: 503 Service Unavailable - "
                                        "scripted failure");
    EXPECT_TRUE(failed.error().is(GraphError::Status));
    EXPECT_EQ(g.peer.requests().size(), 2u);  // a status is not retried
}

TEST(GraphRequestsTest, FolderPagesClampAndReportMore) {
    PeerFixture f;
    f.peer.json("/me/mailFolders/AQMk%3D%3D/messages", R"({"value":[{"id":"m1"},{"id":"m2"}],"@odata.count":121})");
    auto page = list_folder_messages(f.client, "AQMk==", 100, 0);
    ASSERT_TRUE(page) << page.error().chain();
    EXPECT_TRUE(page->has_more);
    const auto request = f.peer.requests().at(0);
    EXPECT_NE(request.query.find("&$top=1&$skip=100&$count=true&$orderby=receivedDateTime%20desc"), std::string::npos);
    EXPECT_EQ(request.header("ConsistencyLevel"), "eventual");
    auto last = list_folder_messages(f.client, "AQMk==", 119, 500);
    EXPECT_FALSE(last->has_more);
    EXPECT_NE(f.peer.requests().back().query.find("$top=50&"), std::string::npos);
    EXPECT_TRUE(list_folder_messages(f.client, "AQMk==", 100, 20)->has_more);  // 120 < 121
    EXPECT_FALSE(list_folder_messages(f.client, "AQMk==", 101, 20)->has_more);
}

TEST(GraphRequestsTest, DownloadsKeepTheTokenOnTheGraphHost) {
    PeerFixture f;
    f.peer.second().route("GET", "/blob", ScriptedResponse::text("file bytes"));
    f.peer.raw("/me/drive/items/i%2F1/content",
               ScriptedResponse::status_only(302).with_header("Location", f.peer.second().url("/blob")));
    auto bytes = download_drive_item(f.client, "i/1");
    ASSERT_TRUE(bytes) << bytes.error().chain();
    EXPECT_EQ(*bytes, "file bytes");
    EXPECT_FALSE(f.peer.second().last_request()->has_header("Authorization"));
    // No Accept of our own: only the HTTP layer's catch-all.
    EXPECT_EQ(f.peer.requests().at(0).header("Accept"), "*/*");
    EXPECT_EQ(f.peer.requests().at(0).header("Authorization"), "Bearer graph-token");

    auto foreign = download_hosted_content(f.client, f.peer.second().url("/blob"));
    ASSERT_FALSE(foreign);
    EXPECT_TRUE(foreign.error().is(GraphError::Refused));
    EXPECT_EQ(f.peer.second().request_count(), 1u);

    // A pre-authenticated download URL gets no token at all.
    EXPECT_EQ(download_content(f.client, f.peer.second().url("/blob")).value(), "file bytes");
    EXPECT_FALSE(f.peer.second().last_request()->has_header("Authorization"));

    f.peer.raw("/chats/c/messages/m/hostedContents/h/$value",
               ScriptedResponse::text("img").with_header("Content-Type", "image/gif"));
    EXPECT_EQ(download_hosted_content(f.client, f.peer.base_url() + "/chats/c/messages/m/hostedContents/h/$value")->content_type,
              "image/gif");
}

TEST(GraphRequestsTest, ContextFilesStayInTheirFolderAndAreDeletedAfterUse) {
    const std::string evil = context_file_name("../../etc", "pass/wd");
    EXPECT_TRUE(evil.starts_with("ctx_") && evil.ends_with("_pass_wd")) << evil;
    EXPECT_EQ(evil.find('/'), std::string::npos);
    EXPECT_TRUE(context_file_name("id", "..\\..\\x.txt").ends_with("__.__._x.txt"));
    EXPECT_NE(context_file_name("id-1", "x.txt"), context_file_name("id-2", "x.txt"));
    // Long names are cut on a character boundary, their extension kept, short enough for an atomic write's suffix.
    for (const std::string& name : {std::string(400, 'a') + ".pdf", std::string(94, 'a') + "\xc3\xb1" + ".pdf",
                                    std::string(93, 'a') + "\xe2\x82\xac\xe2\x82\xac.pdf"}) {
        const std::string cut = context_file_name(std::string(60, 'x'), name);
        EXPECT_LE(cut.size(), context_name_bytes);
        EXPECT_TRUE(cut.ends_with(".pdf")) << cut;
        EXPECT_TRUE(::core::is_valid_utf8(cut)) << cut;
    }

    PeerFixture f;
    testing_support::TempDir dir;
    f.peer.raw("/me/drive/items/..%2F..%2Fx/content", ScriptedResponse::text("contenido"));
    std::filesystem::path written;
    {
        auto file = download_context_item_file(f.client, "../../x", "informe.docx", dir.path() / "onedrive_temp");
        ASSERT_TRUE(file) << file.error().chain();
        written = file->path();
        EXPECT_EQ(written.parent_path(), dir.path() / "onedrive_temp");
        std::ifstream in(written);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "contenido");
    }
    EXPECT_FALSE(std::filesystem::exists(written));
}

TEST(GraphRequestsTest, AFolderPathIsTheTextBetweenTheFirstTwoRootMarksAndTheName) {
    struct Case {
        std::optional<std::string> parent;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, "/Docs"},
        {"/drive/root:", "/Docs"},
        {"/drive/root:/", "/Docs"},
        {"/drive/root:/Trabajo/Proyectos", "/Trabajo/Proyectos/Docs"},
        {"/drive/root://Trabajo", "/Trabajo/Docs"},
        {"/drives/b!x/root:/Mis%20Archivos", "/Mis%20Archivos/Docs"},
        {"/drive/root:/Trabajo:/resto", "/Trabajo/Docs"},
        {"/drive/items/abc", "/Docs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent.value_or("(none)"));
        EXPECT_EQ(onedrive_folder_path(c.parent, "Docs"), c.expected);
    }
}

TEST(GraphRequestsTest, DriveFoldersThumbnailsAndMeetings) {
    PeerFixture f;
    f.peer.pages("/me/drive/root/children",
                 {R"([{"id":"a","name":"Docs","folder":{"childCount":2},"parentReference":{"path":"/drive/root:"}}])",
                  R"([{"id":"b","name":"x.txt","file":{}},{"id":"bad"}])",
                  R"([{"id":"c","name":"Projects","folder":{},"parentReference":{"path":"/drive/root:/Documents"}}])"});
    auto folders = list_onedrive_folders(f.client, std::nullopt);
    ASSERT_TRUE(folders) << folders.error().chain();
    ASSERT_EQ(folders->size(), 2u);
    EXPECT_EQ(folders->at(0).path, "/Docs");
    EXPECT_EQ(folders->at(1).path, "/Documents/Projects");
    EXPECT_EQ(f.peer.requests().at(0).query, "$top=200");

    f.peer.raw("/me/drive/items/a/thumbnails/0/large/content", ScriptedResponse::text("PNG").with_header("Content-Type", "image/png"));
    EXPECT_EQ(onedrive_get_thumbnail(f.client, "a").value(), "data:image/png;base64,UE5H");

    CalendarEvent event;
    event.id = "e";
    event.isOnlineMeeting = true;
    event.onlineMeeting = OnlineMeetingInfo{std::string("https://teams/l/meetup-join/it's"), {}, {}, {}};
    f.peer.json("/me/onlineMeetings", R"({"value":[{"id":"MSo1"}]})");
    auto id = get_online_meeting_id(f.client, event);
    ASSERT_TRUE(id) << id.error().chain();
    EXPECT_EQ(*id, "MSo1");
    EXPECT_EQ(f.peer.requests().back().query,
              "$filter=JoinWebUrl%20eq%20%27https%3A%2F%2Fteams%2Fl%2Fmeetup-join%2Fit%27%27s%27");

    f.peer.raw("/me/onlineMeetings/MSo1/transcripts/t1/content", ScriptedResponse::text("WEBVTT\r\n\r\n"));
    ASSERT_TRUE(get_transcript_content(f.client, "MSo1", "t1"));
    EXPECT_EQ(f.peer.requests().back().header("Accept"), "text/vtt");
    EXPECT_EQ(f.peer.requests().back().query, "$format=text/vtt");
}

TEST(GraphRequestsTest, EventsWithoutAMeetingOfTheirOwnSayWhy) {
    PeerFixture f;
    struct Case {
        std::string name;
        std::optional<bool> online;
        std::optional<std::string> join_url;    // onlineMeeting.joinUrl
        std::optional<std::string> meeting_url;  // onlineMeetingUrl
        std::string meetings;                    // the service's answer to the look-up
        std::string expected;                    // the error text, or the meeting id
    };
    const std::vector<Case> cases = {
        {"not online", false, std::string("https://teams/x"), {}, R"({"value":[{"id":"M"}]})",
         "Event is not a Teams online meeting (is_online_meeting=false)."},
        {"flag absent", std::nullopt, std::string("https://teams/x"), {}, R"({"value":[{"id":"M"}]})",
         "Event is not a Teams online meeting (is_online_meeting=false)."},
        {"no join address", true, {}, {}, R"({"value":[{"id":"M"}]})", "Event has no Teams join URL."},
        {"organised by another", true, std::string("https://teams/x"), {}, R"({"value":[]})",
         "No onlineMeeting found for this event (likely organized by another user; `/me/onlineMeetings` only lists "
         "meetings you organized)."},
        {"meeting url only", true, {}, std::string("https://teams/y"), R"({"value":[{"id":"M2"},{"id":"M3"}]})", "M2"},
        // An empty address is still an address: it is looked up, not refused.
        {"empty address", true, std::string(""), {}, R"({"value":[{"id":"M4"}]})", "M4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarEvent event;
        event.id = "e";
        event.isOnlineMeeting = c.online;
        if (c.join_url) event.onlineMeeting = OnlineMeetingInfo{c.join_url, {}, {}, {}};
        event.onlineMeetingUrl = c.meeting_url;
        f.peer.json("/me/onlineMeetings", c.meetings);
        auto id = get_online_meeting_id(f.client, event);
        EXPECT_EQ(id ? *id : id.error().message(), c.expected);
    }
}

TEST(GraphRequestsTest, TranscriptsSplitIntoCuesWhateverTheLineEnds) {
    const std::string lf =
        "WEBVTT\n\nNOTE a comment\n\n1\n00:00:01.000 --> 00:00:02.500\n<v Ana López>Hola</v>\n\n"
        "01:02.000 --> 01:03.000 align:start\nsin voz\nsegunda línea\n\n00:00:0x.000 --> 00:00:01.000\nroto\n";
    std::string crlf;
    for (char c : lf) {
        if (c == '\n') crlf += "\r\n";
        else crlf.push_back(c);
    }
    for (const std::string& text : {lf, crlf}) {
        auto cues = parse_vtt(text);
        ASSERT_EQ(cues.size(), 2u);
        EXPECT_EQ(cues[0].start_s, 1.0);
        EXPECT_EQ(cues[0].end_s, 2.5);
        EXPECT_EQ(cues[0].speaker, "Ana López");
        EXPECT_EQ(cues[0].text, "Hola");
        EXPECT_EQ(cues[1].start_s, 62.0);
        EXPECT_FALSE(cues[1].speaker);
        EXPECT_EQ(cues[1].text, "sin voz\nsegunda línea");
    }
}

}  // namespace
