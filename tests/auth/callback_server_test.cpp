// The loopback callback listeners over real sockets: the browser's redirect is simulated by requests.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "auth/oauth_callback_server.h"
#include "core/http/client.h"
#include "support/recording_event_sink.h"

namespace {

using namespace std::chrono_literals;
using lumora::auth::OAuthCallbackOptions;
using lumora::auth::OAuthCallbackServer;
using testing_support::RecordingEventSink;

// Statuses such as 404 come back as ordinary responses; only a failed exchange is an error. That
// is recorded as a test failure and an empty Response is returned, so the caller's own checks
// still run.
core::http::Response get(int port, const std::string& target, bool ipv6 = false) {
    core::http::Client client(core::http::ClientOptions().with_total_timeout(30s));
    std::string host = ipv6 ? "[::1]" : "127.0.0.1";
    auto response = client.send(core::http::Request::get(fmt::format("http://{}:{}{}", host, port, target)));
    EXPECT_TRUE(response) << response.error().message;
    return response ? *response : core::http::Response{};
}

// Starts one pair of listeners with no pending state, so a redirect is accepted whatever its state
// is. Port 0 lets the system choose free ports; ports[0] is then the IPv4 listener and ports[1]
// the IPv6 one.
class CallbackServerTest : public ::testing::Test {
protected:
    CallbackServerTest() : server(events, OAuthCallbackOptions{0, 30s}) {
        server.start_oauth_callback_server();
        ports = server.wait_bound_ports();
    }

    // Declared before the server, which is handed it on construction: members are destroyed in
    // reverse order, so the sink still exists while the server shuts down.
    RecordingEventSink events;
    OAuthCallbackServer server;
    std::vector<int> ports;
};

TEST_F(CallbackServerTest, ACodeIsPassedOnAndAnsweredWithTheSuccessPage) {
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_GT(ports[0], 0);
    ASSERT_GT(ports[1], 0);
    // Stray requests first: another path, a callback without parameters, one without code or error.
    EXPECT_EQ(get(ports[0], "/favicon.ico").status, 404);
    // The path is compared with case, so this is a 404 although it carries a code.
    EXPECT_EQ(get(ports[0], "/AUTH/CALLBACK?code=x").status, 404);
    auto bare = get(ports[0], "/auth/callback");
    EXPECT_EQ(bare.status, 200);
    EXPECT_NE(bare.body.find("No se recibieron parámetros de autenticación."), std::string::npos);
    auto unexpected = get(ports[1], "/auth/callback?foo=bar", true);
    EXPECT_NE(unexpected.body.find("Callback inesperado"), std::string::npos);
    EXPECT_TRUE(events.events().empty());

    // Three rules in one request: the path need only begin with /auth/callback, the last of two
    // equal parameters wins (the decoded "cA" gives way to "second"), and a plus sign is read as a
    // space, so s+1 becomes "s 1".
    auto page = get(ports[1], "/auth/callbackextra?code=c%41&code=second&state=s+1", true);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("¡Autenticación exitosa!"), std::string::npos);
    auto emitted = events.named("microsoft-oauth-callback");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].payload.dump(), R"({"code":"second","state":"s 1"})");

    // The pair ends after the callback; a late request gets nothing more.
    for (int i = 0; i < 6000 && server.running_pairs() > 0; ++i) std::this_thread::sleep_for(5ms);
    // The answer reaches the browser before the pair has wound down, which is why the count is
    // polled first.
    EXPECT_EQ(server.running_pairs(), 0u);
    EXPECT_EQ(events.named("microsoft-oauth-callback").size(), 1u);
}

// The description is decoded once, from %3Cno%3E to <no>. The page must escape it, or text from
// the URL would become markup, while the event carries it unescaped.
TEST_F(CallbackServerTest, AnErrorIsPassedOnAndShownEscaped) {
    auto page = get(ports[0], "/auth/callback?error=access_denied&error_description=The+user%20said+%3Cno%3E");
    EXPECT_EQ(page.status, 400);
    EXPECT_NE(page.body.find("The user said &lt;no&gt;"), std::string::npos);
    EXPECT_NE(page.body.find("access_denied"), std::string::npos);
    auto emitted = events.named("microsoft-oauth-callback");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].payload.dump(), R"({"error":"access_denied","error_description":"The user said <no>"})");
}

// The code is left out of the event altogether. The missing description is null there, and the
// default text appears only on the page.
TEST(CallbackServer, AnErrorWinsOverACodeAndGetsTheDefaultDescription) {
    RecordingEventSink events;
    OAuthCallbackServer server(events, OAuthCallbackOptions{0, 30s});
    server.start_oauth_callback_server();
    auto ports = server.wait_bound_ports();
    auto first = get(ports[0], "/auth/callback?error=server_error&code=c");
    EXPECT_EQ(first.status, 400);
    EXPECT_NE(first.body.find("No se proporcionó descripción del error."), std::string::npos);
    auto emitted = events.named("microsoft-oauth-callback");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].payload.dump(), R"({"error":"server_error","error_description":null})");
}

// The strays cover an error and a code, each with a wrong state and with none. They must neither
// emit nor stop the pair, or the real redirect would find nobody listening.
TEST(CallbackServer, OnlyTheRedirectWithThePendingStateEndsTheSignIn) {
    RecordingEventSink events;
    OAuthCallbackServer server(events, OAuthCallbackOptions{0, 30s});
    server.start_oauth_callback_server("state-1");
    const int port = server.wait_bound_ports()[0];
    for (const char* stray : {"/auth/callback?error=x", "/auth/callback?error=x&state=other",
                              "/auth/callback?code=c&state=state-2", "/auth/callback?code=c"}) {
        SCOPED_TRACE(stray);
        auto page = get(port, stray);
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("Callback inesperado"), std::string::npos);
    }
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(server.running_pairs(), 1u);
    EXPECT_EQ(get(port, "/auth/callback?error=access_denied&state=state-1").status, 400);
    EXPECT_EQ(events.named("microsoft-oauth-callback").size(), 1u);
}

TEST(CallbackServer, ASignInStartedAgainIsServedByThePairThatStillWaits) {
    int port = 0;
    {
        // The probe only finds a free port number. Its scope must end before the real server
        // starts, so that the port is released.
        RecordingEventSink probe_events;
        OAuthCallbackServer probe(probe_events, OAuthCallbackOptions{0, 30s});
        probe.start_oauth_callback_server();
        port = probe.wait_bound_ports()[0];
    }
    RecordingEventSink events;
    OAuthCallbackServer server(events, OAuthCallbackOptions{port, 30s});
    server.start_oauth_callback_server("first");
    ASSERT_EQ(server.wait_bound_ports()[0], port);
    // Starting again on the same server opens no second IPv4 listener, but the waiting pair takes
    // over the new state: from here on a redirect with "first" is a stray and only "second"
    // completes the sign-in.
    server.start_oauth_callback_server("second");
    EXPECT_EQ(server.wait_bound_ports()[0], 0);  // the first pair keeps the port
    EXPECT_NE(get(port, "/auth/callback?code=c&state=first").body.find("Callback inesperado"), std::string::npos);
    EXPECT_EQ(get(port, "/auth/callback?code=c&state=second").status, 200);
    auto emitted = events.named("microsoft-oauth-callback");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].payload.dump(), R"({"code":"c","state":"second"})");
}

TEST(CallbackServer, ASecondPairCannotTakeThePortOfAWaitingOne) {
    RecordingEventSink events;
    OAuthCallbackServer first(events, OAuthCallbackOptions{0, 30s});
    first.start_oauth_callback_server();
    int port = first.wait_bound_ports()[0];
    // A separate server object, so unlike a restart it has no waiting pair to hand its sign-in to.
    // The failed bind shows as port 0, and the first pair goes on serving.
    OAuthCallbackServer second(events, OAuthCallbackOptions{port, 30s});
    second.start_oauth_callback_server();
    auto ports = second.wait_bound_ports();
    EXPECT_EQ(ports[0], 0);  // 127.0.0.1:port is taken by the waiting pair
    auto page = get(port, "/auth/callback?code=c&state=s");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(events.named("microsoft-oauth-callback").size(), 1u);
}

TEST(CallbackServer, APairStopsAtItsTimeOut) {
    RecordingEventSink events;
    OAuthCallbackServer server(events, OAuthCallbackOptions{0, 50ms});
    server.start_oauth_callback_server();
    // Waiting for the ports first makes sure the pair has started, so a count of zero below means
    // that it ended.
    server.wait_bound_ports();
    for (int i = 0; i < 6000 && server.running_pairs() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.running_pairs(), 0u);
}

}  // namespace
