// Requests tunnelled through an HTTP proxy with CONNECT, the way https requests go when a proxy is set: the
// proxy's own "200 Connection established" must never stand in for the server's answer.
#include <gtest/gtest.h>

#include "core/http/client.h"
#include "support/connect_proxy_peer.h"
#include "support/http_test_server.h"

namespace {

using core::http::Client;
using core::http::ClientOptions;
using core::http::HttpErrorKind;
using core::http::Request;
using testing_support::ConnectProxyPeer;
using testing_support::HttpTestServer;
using testing_support::ScriptedResponse;

TEST(HttpProxy, StatusHeadersAndBodyComeFromTheServerBehindTheTunnel) {
    HttpTestServer server;
    server.route("GET", "/denied", ScriptedResponse::json(R"({"error":"bad key"})", 401));
    server.route("GET", "/broken", ScriptedResponse::text("boom", 500).with_header("X-Server", "origin"));
    server.route("GET", "/fine", ScriptedResponse::text("hello").with_header("X-Server", "origin"));
    ConnectProxyPeer proxy;
    Client client(ClientOptions().with_tunnel_proxy(proxy.url()));

    struct Case {
        const char* path;
        int status;
        const char* reason;
        const char* body;
    };
    const std::vector<Case> table = {
        {"/denied", 401, "Unauthorized", R"({"error":"bad key"})"},
        {"/broken", 500, "Internal Server Error", "boom"},
        {"/fine", 200, "OK", "hello"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.path);
        auto sent = client.send(Request::get(server.url(c.path)));
        ASSERT_TRUE(sent.has_value()) << sent.error().message;
        EXPECT_EQ(sent->status, c.status);
        EXPECT_EQ(sent->reason, c.reason);
        EXPECT_EQ(sent->body, c.body);
        EXPECT_FALSE(sent->headers.get("Proxy-Agent").has_value());

        auto opened = client.open(Request::get(server.url(c.path)));
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        EXPECT_EQ((*opened)->status(), c.status);
        EXPECT_EQ((*opened)->reason(), c.reason);
        EXPECT_FALSE((*opened)->headers().get("Proxy-Agent").has_value());

        Request failing = Request::get(server.url(c.path));
        failing.fail_on_status = true;
        auto strict = client.send(failing);
        EXPECT_EQ(strict.has_value(), c.status == 200);
        if (!strict) {
            EXPECT_TRUE(strict.error().is(HttpErrorKind::Status)) << strict.error().message;
            EXPECT_EQ(strict.error().status, c.status);
        }
    }
    // Every exchange went through the tunnel (none reached the server directly).
    EXPECT_EQ(proxy.connect_targets().size(), 3 * table.size());
    EXPECT_EQ(proxy.connect_targets().front(), server.authority());
}

TEST(HttpProxy, ProxyRefusingTheTunnelIsAnErrorNotItsAnswer) {
    ConnectProxyPeer proxy;
    // Nobody listens on port 1, so the proxy answers the CONNECT with 403: that is the proxy's answer, not the
    // server's, and the call fails as a connection failure, without a status.
    Client client(ClientOptions().with_tunnel_proxy(proxy.url()));
    auto sent = client.send(Request::get("http://127.0.0.1:1/x"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().is(HttpErrorKind::Connect)) << sent.error().message;
    EXPECT_EQ(sent.error().status, 0) << sent.error().message;
}

TEST(HttpProxy, ProxyOutsideLoopbackIsRefusedInTests) {
    HttpTestServer server;
    Client client(ClientOptions().with_tunnel_proxy("http://proxy.example.com:3128"));
    auto sent = client.send(Request::get(server.url("/")));
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().is(HttpErrorKind::InsecureUrl)) << sent.error().message;
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
