// The loopback peer that every HTTP-facing test relies on: its routing rules and what it records.
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/http/client.h"

namespace {

using core::http::Client;
using core::http::Request;
using testing_support::HttpTestServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

TEST(HttpTestServer, RoutesByMethodAndPathLatestFirst) {
    HttpTestServer server;
    // Registered first, so it is tried last. GET /v1/exact matches this route, the prefix and the
    // exact one, and the newest wins; registered at the end, it would hide the others.
    server.route("*", "/*", ScriptedResponse::text("catch-all"));
    server.route("GET", "/v1/*", ScriptedResponse::text("v1 prefix"));
    server.route("GET", "/v1/exact", ScriptedResponse::text("exact"));
    server.route("POST", "/echo", [](const RecordedRequest& request) {
        // Sent as X-In and read as x-in, so the recorded headers ignore case too.
        return ScriptedResponse::json(request.body, 201).with_header("X-Seen", request.header("x-in"));
    });
    // The return type must be spelled out, since a body that only throws would be deduced as void.
    // The server turns the exception into a 500 that carries its text.
    server.route("GET", "/throws", [](const RecordedRequest&) -> ScriptedResponse {
        throw std::runtime_error("scripted failure");
    });
    // Has no routes, to show the built-in 404 that the catch-all on the other server would cover
    // up.
    HttpTestServer bare;

    struct Case {
        std::string method;
        std::string url;
        int status;
        std::string body;
    };
    const std::vector<Case> table = {
        {"GET", server.url("/v1/exact"), 200, "exact"},
        {"GET", server.url("/v1/exact?x=1"), 200, "exact"},
        {"GET", server.url("/v1/other"), 200, "v1 prefix"},
        {"DELETE", server.url("/v1/other"), 200, "catch-all"},
        {"GET", server.url("/elsewhere"), 200, "catch-all"},
        {"POST", server.url("/echo"), 201, "payload"},
        {"GET", server.url("/throws"), 500, "test handler threw: scripted failure"},
        {"GET", bare.url("/anything"), 404, "no route for GET /anything"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.method + " " + c.url);
        Request request = Request::get(c.url);
        request.method = c.method;
        if (c.method == "POST") {
            request.body = "payload";
            request.headers.add("X-In", "mirrored");
        }
        auto response = Client().send(request);
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
        if (c.method == "POST") {
            EXPECT_EQ(response->headers.get("X-Seen"), "mirrored");
        }
    }
    // All rows but one go to the first server, so 8 rows make 7 requests, the throwing handler's
    // included. Another row for the bare server would change both counts.
    EXPECT_EQ(server.request_count(), table.size() - 1);
    EXPECT_EQ(bare.requests().size(), 1u);
    EXPECT_EQ(bare.last_request()->target, "/anything");
}

TEST(HttpTestServer, SseHelpersWriteOneDataLinePerPayloadLine) {
    EXPECT_EQ(testing_support::sse_data("{\"a\":1}"), "data: {\"a\":1}\n\n");
    // A line break inside the payload would end the field, so each line gets its own "data:"
    // prefix. The blank line closes the event.
    EXPECT_EQ(testing_support::sse_data("two\nlines"), "data: two\ndata: lines\n\n");
    EXPECT_EQ(testing_support::sse_event("ping", "x"), "event: ping\ndata: x\n\n");
}

}  // namespace
