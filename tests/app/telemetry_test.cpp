/*
 * Runs the telemetry client against a local HTTP server and a fake clock, so that what it sends is
 * read from the recorded requests and what it holds back from its queue. Events enter through
 * track_event, wait in a bounded queue and leave when flush_events posts them as one JSON batch; a
 * batch that was not delivered has to be in the queue again. The fixture's client() aims at that
 * server, while tests for unreachable or refused addresses fill in their own options.
 */
#include "telemetry/telemetry_client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/fakes.h"
#include "config/app_config.h"
#include "core/http/url_policy.h"
#include "core/concurrency/cancellation_token.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"

namespace {

using lumora::telemetry::TelemetryClient;
using lumora::telemetry::TelemetryOptions;
using testing_support::HttpTestServer;
using testing_support::ScriptedResponse;

// A token given here is handed out on each call; nullopt makes every call fail as for a signed-out
// user, which is how a test reaches the client's path without a token.
class FakeTokens final : public lumora::config::AccessTokenSource {
public:
    explicit FakeTokens(std::optional<std::string> token) : token_(std::move(token)) {}
    core::Result<std::string> get_access_token() override {
        if (token_) return *token_;
        return core::fail("User not authenticated. Please sign in with Microsoft.");
    }

private:
    std::optional<std::string> token_;
};

struct TelemetryFixture : ::testing::Test {
    HttpTestServer server;
    testing_support::FakeClock clock;

    // The defaults stand for a signed-in user. The client gets only a pointer to the fixture's
    // clock, so it must not outlive the fixture; held by a local of the test body, it ends first.
    std::unique_ptr<TelemetryClient> client(std::optional<std::string> token = "tok-1",
                                            std::optional<std::string> email = "ana@example.org",
                                            std::string base_suffix = "") {
        TelemetryOptions options;
        options.backend_url = server.url("/api") + base_suffix;
        options.app_version = "1.2.3";
        options.user_email = std::move(email);
        options.clock = &clock;
        return std::make_unique<TelemetryClient>(options, std::make_shared<FakeTokens>(std::move(token)));
    }

    std::vector<std::string> queued_types(const TelemetryClient& c) {
        std::vector<std::string> types;
        for (const auto& event : c.queued_events()) types.push_back(event.event_type);
        return types;
    }
};

TEST_F(TelemetryFixture, FlushPostsTheBatchWithTheBearerTokenAndTheUserEmail) {
    server.route("POST", "/api/v1/telemetry", ScriptedResponse::status_only(204));
    auto c = client();
    c->track_event("app_launch", {{"os", "mine"}, {"zeta", 1}});
    c->track_event("model_switched", core::Json::array({1, 2}));
    c->flush_events();

    ASSERT_EQ(server.request_count(), 1u);
    auto request = *server.last_request();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(request.header("X-User-Email"), "ana@example.org");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body.find(' '), std::string::npos) << "compact body";
    auto body = nlohmann::json::parse(request.body);
    ASSERT_EQ(body["events"].size(), 2u);
    const auto& launch = body["events"][0];
    EXPECT_EQ(launch["event_type"], "app_launch");
    // The caller's "os" is replaced; the common properties are added to objects only.
    EXPECT_EQ(launch["properties"]["os"], "linux");
    EXPECT_EQ(launch["properties"]["app_version"], "1.2.3");
    EXPECT_EQ(launch["properties"]["zeta"], 1);
    EXPECT_EQ(body["events"][1]["properties"], nlohmann::json::array({1, 2}));
    // Key order of the event record, and sorted properties.
    EXPECT_LT(request.body.find("\"event_type\""), request.body.find("\"timestamp\""));
    // nlohmann::json sorts object keys when it parses, so the parsed body cannot show the order
    // that was sent; the raw text is searched instead.
    EXPECT_LT(request.body.find("\"app_version\""), request.body.find("\"zeta\""));
    EXPECT_TRUE(c->queued_events().empty());
}

TEST_F(TelemetryFixture, AnEmptyQueueSendsNothing) {
    auto c = client();
    c->flush_events();
    EXPECT_EQ(server.request_count(), 0u);
}

// The base address ends in "/api///", and "/v1/telemetry" must follow "/api" directly. This client
// also has no email, for which the header is left out rather than sent empty.
TEST_F(TelemetryFixture, TrailingSlashesOfTheBaseUrlAreDropped) {
    auto c = client("t", std::nullopt, "///");
    EXPECT_EQ(c->endpoint(), server.url("/api/v1/telemetry"));
    server.route("POST", "/api/v1/telemetry", ScriptedResponse::status_only(200));
    c->track_event("x", core::Json::object());
    c->flush_events();
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(server.last_request()->has_header("X-User-Email"));
}

TEST_F(TelemetryFixture, WithoutATokenTheBatchStaysQueuedAndNothingIsSent) {
    auto c = client(std::nullopt);
    c->track_event("a", core::Json::object());
    c->flush_events();
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(queued_types(*c), std::vector<std::string>{"a"});
}

TEST_F(TelemetryFixture, TheQueueKeepsTheNewest500) {
    auto c = client();
    // The events e0 to e500 are one more than the queue holds: adding e500 pushes out e0.
    for (int i = 0; i < 501; ++i) c->track_event("e" + std::to_string(i), core::Json::object());
    auto types = queued_types(*c);
    ASSERT_EQ(types.size(), 500u);
    EXPECT_EQ(types.front(), "e1");
    EXPECT_EQ(types.back(), "e500");
}

TEST_F(TelemetryFixture, AFailedBatchGoesBackBehindEventsQueuedDuringTheRequest) {
    // The handler needs the client, which is built after the route, so it captures this pointer by
    // reference; the pointer has to be set before flush_events makes the handler run.
    TelemetryClient* raw = nullptr;
    server.route("POST", "/api/v1/telemetry", [&](const testing_support::RecordedRequest&) {
        // Events recorded while the request is under way; the queue is then full.
        for (int i = 0; i < 499; ++i) raw->track_event("new" + std::to_string(i), core::Json::object());
        return ScriptedResponse::status_only(503);
    });
    auto c = client();
    raw = c.get();
    c->track_event("old0", core::Json::object());
    c->track_event("old1", core::Json::object());
    // The flush takes old0 and old1 out, and the handler queues new0 to new498 before it answers
    // 503. That leaves one free place: old0 goes in at index 499 and old1 is dropped. track_event
    // must be able to finish while flush_events waits for its answer, or the two would block each
    // other.
    c->flush_events();
    auto types = queued_types(*c);
    ASSERT_EQ(types.size(), 500u);
    EXPECT_EQ(types.front(), "new0");
    EXPECT_EQ(types[498], "new498");
    EXPECT_EQ(types.back(), "old0") << "only the first returned event still fits";
}

TEST_F(TelemetryFixture, ATransportFailureKeepsTheBatch) {
    // Nothing listens on port 1.
    TelemetryOptions options;
    options.backend_url = "http://127.0.0.1:1";
    TelemetryClient unreachable(options, std::make_shared<FakeTokens>("t"));
    unreachable.track_event("a", core::Json::object());
    unreachable.flush_events();
    EXPECT_EQ(unreachable.queued_events().size(), 1u);
}

TEST_F(TelemetryFixture, TheBearerTokenNeverTravelsOverPlainHttpToARemoteHost) {
    // As the product runs: no test-wide loopback rule, so the refusal comes from the client's own URL policy,
    // before any connection.
    core::http::set_loopback_only_for_tests(false);
    TelemetryOptions options;
    options.backend_url = "http://backend.example.org";
    TelemetryClient remote(options, std::make_shared<FakeTokens>("secret"));
    remote.track_event("a", core::Json::object());
    remote.flush_events();
    // Put back before the checks, with no early-returning assertion in between, so that a failed
    // check cannot leave the rule off for later tests.
    core::http::set_loopback_only_for_tests(true);
    EXPECT_EQ(remote.queued_events().size(), 1u);
    EXPECT_NE(app_test::session_log().find("Telemetry flush error: refused http://backend.example.org/v1/telemetry: "
                                           "plain http is only allowed to a loopback host"),
              std::string::npos)
        << app_test::session_log();
}

TEST_F(TelemetryFixture, TheFlushLoopFlushesEachIntervalUntilStopped) {
    server.route("POST", "/api/v1/telemetry", ScriptedResponse::status_only(200));
    auto c = client();
    core::CancellationToken stop;
    std::thread loop([&] { c->telemetry_flush_loop(stop); });
    c->track_event("a", core::Json::object());
    // The loop must be asleep before the clock moves: otherwise it would count its 60 s from the
    // later time and the request would not come.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(server.request_count(), 0u) << "the first flush comes one interval after the start";
    clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(server.wait_for_requests(1));
    // The clock does not move again, so only the cancelled token can end the loop; join would hang
    // if the sleep ignored it.
    stop.cancel();
    loop.join();
}

TEST_F(TelemetryFixture, AppCloseIsQueuedAndSentAtOnce) {
    server.route("POST", "/api/v1/telemetry", ScriptedResponse::status_only(200));
    auto c = client();
    // No flush_events call follows: send_app_close has to queue and post before it returns, as the
    // count is read right away.
    lumora::telemetry::send_app_close(*c, 42);
    ASSERT_EQ(server.request_count(), 1u);
    auto body = nlohmann::json::parse(server.last_request()->body);
    EXPECT_EQ(body["events"][0]["event_type"], "app_close");
    EXPECT_EQ(body["events"][0]["properties"]["session_duration_secs"], 42);
}

TEST_F(TelemetryFixture, ConnectionErrorsCarryTheFirst200CharactersOfTheReason) {
    auto c = client();
    std::string reason;
    // These 250 characters take 500 bytes in UTF-8. A cut at 200 bytes instead of 200 characters
    // would leave only 100 of them.
    for (int i = 0; i < 250; ++i) reason += "é";
    c->track_mcp_connection_error("github", "auto_connect", reason);
    auto events = c->queued_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_type, "mcp_connection_error");
    EXPECT_EQ(events[0].properties["level"], "error");
    EXPECT_EQ(events[0].properties["source"], "auto_connect");
    EXPECT_EQ(events[0].properties["reason"].get<std::string>().size(), 400u);  // 200 two-byte characters
}

TEST(TelemetryTimestamp, FractionDigitsAreTheFewestThatShowTheTime) {
    using namespace std::chrono;
    // base is 10:15:30 UTC on 4 March 2025. The fraction grows in groups of three digits: none for
    // a whole second, three for 250 ms (.250, not .25), six for 250001 µs.
    const system_clock::time_point base = system_clock::time_point(seconds(1741083330));
    struct Case {
        nanoseconds extra;
        const char* expected;
    } cases[] = {
        {nanoseconds(0), "2025-03-04T10:15:30+00:00"},
        {milliseconds(250), "2025-03-04T10:15:30.250+00:00"},
        {microseconds(250001), "2025-03-04T10:15:30.250001+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lumora::telemetry::telemetry_timestamp(base + duration_cast<system_clock::duration>(c.extra)),
                  c.expected);
    }
}

TEST(AppLaunch, PropertiesComeFromTheConfiguration) {
    lumora::config::AppConfig config;
    config.integrations.teams_enabled = true;
    config.individual_files = {"/home/ana/notes.txt"};
    // A false second argument must give first_launch true. Model and provider are not set above,
    // so their checks pin down what a default AppConfig yields; one entry in individual_files is
    // enough for local_files_configured.
    auto properties = lumora::telemetry::app_launch_properties(config, false);
    EXPECT_EQ(properties["first_launch"], true);
    EXPECT_EQ(properties["integrations"]["teams"], true);
    EXPECT_EQ(properties["integrations"]["outlook"], false);
    EXPECT_EQ(properties["model_id"], "system-gpt-4o");
    EXPECT_EQ(properties["provider"], "AzureOpenAI");
    EXPECT_EQ(properties["local_files_configured"], true);
}

}  // namespace
