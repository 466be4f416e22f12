// The Graph client core against the loopback Graph peer: tokens, status errors, retries, pages and the rule that
// the token only travels to the Graph origin.
#include <gtest/gtest.h>

#include "auth/token_provider.h"
#include "graph/calendar_records.h"
#include "graph/content_records.h"
#include "graph/list_pages.h"
#include "graph/url_text.h"
#include "graph_test_support.h"

namespace {

using namespace lumora::graph;
using graph_testing::PeerFixture;
using testing_support::ScriptedResponse;

class FailingTokens final : public lumora::auth::TokenProvider {
public:
    core::Result<std::string> get_token() override {
        return core::fail(lumora::auth::make_token_error(lumora::auth::TokenError::SessionExpired));
    }
    core::Result<std::string> force_refresh() override { return get_token(); }
};

TEST(GraphUrlText, EncodesEverythingButUnreservedCharacters) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a b", "a%20b"},           {"name@dom.com", "name%40dom.com"}, {"10:00", "10%3A00"},
        {"ñ", "%C3%B1"},            {"A-z_0.9~", "A-z_0.9~"},           {"../x?y#z", "..%2Fx%3Fy%23z"},
        {"'\"", "%27%22"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(encode_component(in), out) << in;
    EXPECT_EQ(url_safe_event_id("AAMkAD+x/y="), "AAMkAD_x-y=");
    EXPECT_EQ(url_origin("HTTPS://Graph.Microsoft.com/v1.0/me"), "https://graph.microsoft.com:443");
    EXPECT_EQ(url_origin("http://127.0.0.1:8080?x"), "http://127.0.0.1:8080");
    EXPECT_EQ(url_origin("http://user@evil/"), "");
}

TEST(GraphClientTest, ATokenFailureSendsNothing) {
    testing_support::GraphPeer peer;
    GraphClientOptions options;
    options.base_url = peer.base_url();
    GraphClient client(std::make_shared<FailingTokens>(), options);
    auto result = client.get_json<GraphUser>("/me");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to get access token: Session expired. Please sign in again.");
    EXPECT_EQ(peer.requests().size(), 0u);
}

TEST(GraphClientTest, StatusAnswersAreErrorsWithStatusAndBodyAndAreNotRetried) {
    for (int status : {401, 403, 404, 503}) {
        PeerFixture f;
        f.peer.fail("/me", status);
        auto result = f.client.get_json<GraphUser>("/me");
        ASSERT_FALSE(result) << status;
        EXPECT_TRUE(result.error().is(GraphError::Status));
        EXPECT_NE(result.error().message().find(std::to_string(status) + " "), std::string::npos);
        EXPECT_NE(result.error().message().find("scripted failure"), std::string::npos) << result.error().message();
        EXPECT_EQ(f.peer.requests().size(), 1u) << status;
        // The token never appears in an error text.
        EXPECT_EQ(result.error().chain().find(f.peer.token()), std::string::npos);
    }
    PeerFixture f;
    f.peer.fail("/me", 404);
    EXPECT_EQ(f.client.get_json<GraphUser>("/me").error().message(), "Graph API returned error: 404 Not Found - scripted failure");
}

// The error text carries what the service said, never its JSON document (which reaches the window through the
// callers' texts); the body itself is logged.
TEST(GraphClientTest, AStatusErrorCarriesTheServicesMessageNotItsBody) {
    const std::string long_line(400, 'x');
    struct Case {
        ScriptedResponse answer;
        std::string message;
    };
    const Case cases[] = {
        {ScriptedResponse::json(R"({"error":{"code":"Forbidden","message":"Access is denied.","innerError":{"date":"2026-01-01","request-id":"r1"}}})", 403),
         "Graph API returned error: 403 Forbidden - Access is denied."},
        {ScriptedResponse::json(R"({"error":{"code":"ErrorAccessDenied","innerError":{}}})", 403),
         "Graph API returned error: 403 Forbidden - ErrorAccessDenied"},
        {ScriptedResponse::json(R"({"error":"invalid_request","request-id":"r2"})", 400),
         "Graph API returned error: 400 Bad Request - invalid_request"},
        {ScriptedResponse::json(R"({"innerError":{"request-id":"r3"}})", 500), "Graph API returned error: 500 Internal Server Error"},
        {ScriptedResponse::json(R"({"error":{"message":)", 502), "Graph API returned error: 502 Bad Gateway"},
        {ScriptedResponse::text("<html><body>Service Unavailable</body></html>", 503), "Graph API returned error: 503 Service Unavailable"},
        {ScriptedResponse::text("busy\nretry later", 503), "Graph API returned error: 503 Service Unavailable - busy retry later"},
        {ScriptedResponse::text(long_line, 400), "Graph API returned error: 400 Bad Request - " + long_line.substr(0, 300) + "…"},
        {ScriptedResponse::status_only(404), "Graph API returned error: 404 Not Found"},
    };
    for (const auto& c : cases) {
        PeerFixture f;
        f.peer.raw("/me", c.answer);
        auto result = f.client.get_json<GraphUser>("/me");
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is(GraphError::Status));
        EXPECT_EQ(result.error().message(), c.message);
    }
}

TEST(GraphClientTest, ErrorBodiesAreReadInTheirCharset) {
    PeerFixture f;
    f.peer.raw("/me", ScriptedResponse::text("caf\xE9", 400).with_header("Content-Type", "text/plain; charset=ISO-8859-1"));
    EXPECT_EQ(f.client.get_json<GraphUser>("/me").error().message(), "Graph API returned error: 400 Bad Request - café");
    f.peer.raw("/me", ScriptedResponse::text("caf\xE9", 400));
    EXPECT_EQ(f.client.get_json<GraphUser>("/me").error().message(),
              "Graph API returned error: 400 Bad Request - caf\xEF\xBF\xBD");
}

TEST(GraphClientTest, TheRequestCarriesBearerAndAcceptAndAWrongTokenIs401) {
    PeerFixture f;
    f.peer.json("/me", R"({"id":"u1","displayName":"Vaz Vare"})");
    auto user = f.client.get_json<GraphUser>("/me");
    ASSERT_TRUE(user) << user.error().chain();
    EXPECT_EQ(user->displayName, "Vaz Vare");
    const auto request = f.peer.requests().at(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer graph-token");
    EXPECT_EQ(request.header("Accept"), "application/json");

    auto other = GraphClient::from_access_token("wrong", f.client.options());
    auto refused = other.get_json<GraphUser>("/me");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("401 Unauthorized"), std::string::npos);
}

TEST(GraphClientTest, Throttling429IsRetriedAfterRetryAfterWithinTheBudget) {
    PeerFixture f;
    f.peer.fail("/me", 429, 2, 3, R"({"id":"u1"})");
    auto user = f.client.get_json<GraphUser>("/me");
    ASSERT_TRUE(user) << user.error().chain();
    EXPECT_EQ(f.peer.requests().size(), 3u);
    ASSERT_EQ(f.clock->waits.size(), 2u);
    EXPECT_EQ(f.clock->waits[0], std::chrono::seconds(3));

    // Also a request that is otherwise sent once (a single event) waits out a throttle.
    PeerFixture once;
    once.peer.fail("/me/events/e1", 429, 1, 1, R"({"id":"e1"})");
    EXPECT_TRUE(once.client.get_json<CalendarEvent>(GraphRequest::get("/me/events/e1").without_retry()));
    EXPECT_EQ(once.peer.requests().size(), 2u);

    // A huge Retry-After is capped, and the budget of two retries ends in the 429 error.
    PeerFixture g;
    g.peer.fail("/me", 429, 10, 100000);
    auto throttled = g.client.get_json<GraphUser>("/me");
    ASSERT_FALSE(throttled);
    EXPECT_NE(throttled.error().message().find("429 Too Many Requests"), std::string::npos);
    EXPECT_EQ(g.peer.requests().size(), 3u);
    for (auto wait : g.clock->waits) EXPECT_LE(wait, std::chrono::seconds(30));
}

TEST(GraphClientTest, ARefusedConnectionIsTriedThreeTimesWithGrowingWaits) {
    auto clock = std::make_shared<graph_testing::InstantClock>();
    std::string base;
    {
        testing_support::GraphPeer gone;
        base = gone.base_url();
    }
    auto client = GraphClient::from_access_token("t", graph_testing::options_for(base, clock));
    auto result = client.get_json<GraphUser>("/me");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to send request to Graph API: could not connect");
    ASSERT_EQ(clock->waits.size(), 2u);
    EXPECT_EQ(clock->waits[0], std::chrono::milliseconds(500));
    EXPECT_EQ(clock->waits[1], std::chrono::milliseconds(1000));

    clock->waits.clear();
    EXPECT_FALSE(client.get_json<GraphUser>(GraphRequest::get("/me").without_retry()));
    EXPECT_TRUE(clock->waits.empty());
}

TEST(GraphClientTest, CutAndMalformedBodiesAreDecodeErrors) {
    const std::pair<ScriptedResponse, std::string_view> cases[] = {
        {ScriptedResponse::json("{\"id\":"), "EOF while parsing a value"},
        {ScriptedResponse::json("{\"id\":\"a\"} x"), "trailing characters"},
        {ScriptedResponse::json("{\"id\":\"a\",\"id\":\"b\"}"), "duplicate field `id`"},
        {ScriptedResponse::json("{\"displayName\":\"x\"}"), "missing field `id`"},
    };
    for (const auto& [response, text] : cases) {
        PeerFixture f;
        f.peer.raw("/me", response);
        auto result = f.client.get_json<GraphUser>("/me");
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().message(), "Failed to parse Graph API response");
        EXPECT_NE(result.error().chain().find(text), std::string::npos) << result.error().chain();
        EXPECT_NE(result.error().chain().find("error decoding response body"), std::string::npos);
    }
    PeerFixture f;
    f.peer.raw("/me", ScriptedResponse::stream({{"{\"id\":\"abc", {}}}, "application/json").with_content_length().then_disconnect());
    auto cut = f.client.get_json<GraphUser>("/me");
    ASSERT_FALSE(cut);
}

TEST(GraphPagesTest, AllPagesAreFollowedVerbatimAndABadItemIsSkipped) {
    PeerFixture f;
    f.peer.pages("/me/joinedTeams",
                 {R"([{"id":"t1","displayName":"A"},{"id":"bad"}])", R"([{"id":"t2","displayName":"B","@odata.type":"x"}])",
                  R"([{"id":"t3","displayName":"C","extra":{"deep":[[[1]]]}}])"},
                 "http://127.0.0.1/delta", 3);
    auto page = fetch_all_pages<Team>(f.client, GraphRequest::get("/me/joinedTeams"));
    ASSERT_TRUE(page) << page.error().chain();
    ASSERT_EQ(page->value.size(), 3u);
    EXPECT_EQ(page->value[2].id, "t3");
    EXPECT_EQ(page->skipped, 1u);
    EXPECT_EQ(page->count, 3);
    EXPECT_EQ(page->delta_link, "http://127.0.0.1/delta");
    const auto requests = f.peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, "/v1.0/me/joinedTeams?$skiptoken=1");
}

TEST(GraphPagesTest, AFailingPageFailsTheListingAndAForeignNextLinkIsRefused) {
    PeerFixture f;
    f.peer.pages("/me/joinedTeams", {R"([{"id":"t1","displayName":"A"}])", R"([])"});
    f.peer.server().route("GET", "/v1.0/me/joinedTeams", [&](const testing_support::RecordedRequest& r) {
        if (r.query.find("skiptoken=1") != std::string::npos) return ScriptedResponse::json("{}", 503);
        return ScriptedResponse::json(R"({"value":[],"@odata.nextLink":")" + f.peer.base_url() + R"(/me/joinedTeams?$skiptoken=1"})");
    });
    auto failed = fetch_all_pages<Team>(f.client, GraphRequest::get("/me/joinedTeams"));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("503"), std::string::npos);

    PeerFixture g;
    g.peer.json("/me/joinedTeams", R"({"value":[],"@odata.nextLink":")" + g.peer.second().url("/steal") + R"("})");
    auto refused = fetch_all_pages<Team>(g.client, GraphRequest::get("/me/joinedTeams"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(GraphError::Refused));
    EXPECT_EQ(g.peer.second().request_count(), 0u);
}

TEST(GraphPagesTest, EnvelopeErrorsFailThePage) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"@odata.nextLink":"x"})", "missing field `value`"},
        {R"({"value":[],"value":[]})", "duplicate field `value`"},
        {R"({"value":[{"id":"a","displayName":"b"}]} [])", "trailing characters"},
        {R"({"value":{}})", "invalid type: map, expected a sequence"},
    };
    for (auto [text, expected] : cases) {
        auto page = read_page<Team>(text);
        ASSERT_FALSE(page) << text;
        EXPECT_NE(page.error().message().find(expected), std::string::npos) << page.error().message();
    }
}

}  // namespace
