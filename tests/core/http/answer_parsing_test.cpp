// How the client reads answers byte for byte, against a peer that sends exactly what each case scripts.
#include <gtest/gtest.h>

#include "core/http/client.h"
#include "support/http_test_server.h"

namespace {

using core::http::Client;
using core::http::HttpErrorKind;
using core::http::Request;
using testing_support::RawHttpPeer;

// Each row is the full byte sequence of one answer, sent by a fresh peer to a fresh client, so
// rows share no state. The rows settle the parsing rules: "404" without a phrase is given "Not
// Found", while 599 without one stays empty, and the folded "first" and "second" lines join with a
// single space.
TEST(HttpAnswer, StatusLineHeadersAndBodyAreReadAsSent) {
    struct Case {
        const char* name;
        std::string answer;
        int status;
        std::string reason;
        std::vector<core::http::Header> headers;
        std::string body;
    };
    const std::vector<Case> table = {
        {"reason phrase of the server's own",
         "HTTP/1.1 404 Nope, not here\r\nContent-Length: 0\r\n\r\n",
         404,
         "Nope, not here",
         {{"Content-Length", "0"}},
         ""},
        {"missing reason phrase gets the standard one",
         "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n",
         404,
         "Not Found",
         {{"Content-Length", "0"}},
         ""},
        {"unknown code without phrase",
         "HTTP/1.1 599 \r\nContent-Length: 0\r\n\r\n",
         599,
         "",
         {{"Content-Length", "0"}},
         ""},
        {"interim answer skipped",
         "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 201 Created\r\nLocation: /items/7\r\nContent-Length: "
         "2\r\n\r\nok",
         201,
         "Created",
         {{"Location", "/items/7"}, {"Content-Length", "2"}},
         "ok"},
        {"folded header and spacing trimmed",
         "HTTP/1.1 200 OK\r\nX-Long:  first\r\n   second \r\nContent-Length: 0\r\n\r\n",
         200,
         "OK",
         {{"X-Long", "first second"}, {"Content-Length", "0"}},
         ""},
        {"trailers are not headers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Trailer: t\r\n\r\n",
         200,
         "OK",
         {{"Transfer-Encoding", "chunked"}},
         "ok"},
        {"body until close",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it",
         200,
         "OK",
         {{"Connection", "close"}},
         "all of it"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        RawHttpPeer peer(c.answer);
        auto response = Client().send(Request::get(peer.url("/x")));
        // ASSERT leaves the whole test, not just this row, because the checks below dereference
        // the response.
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->reason, c.reason);
        // Compares the complete list in order, so a stray X-Interim or X-Trailer fails the row
        // just as a missing header does.
        EXPECT_EQ(response->headers.entries(), c.headers);
        EXPECT_EQ(response->body, c.body);
        // The first 17 characters are the request line with its line break, which pins the method,
        // target and version.
        EXPECT_EQ(peer.last_request_head().substr(0, 17), "GET /x HTTP/1.1\r\n");
    }
}

// The place of the break decides the kind. A connection that ends before the header block is
// complete gives Send; once the headers are in, a short body gives Body, as when 10 bytes are
// announced and 5 arrive.
TEST(HttpAnswer, BrokenAnswersAreSendOrBodyErrors) {
    struct Case {
        const char* name;
        std::string answer;
        HttpErrorKind kind;
        // Stays 0 until the header block is complete, even in the second row, where the status
        // line arrived whole. The Body rows keep the status they received.
        int status;
    };
    const std::vector<Case> table = {
        {"closed without an answer", "", HttpErrorKind::Send, 0},
        {"closed inside the headers", "HTTP/1.1 200 OK\r\nContent-Le", HttpErrorKind::Send, 0},
        {"shorter than announced", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", HttpErrorKind::Body, 200},
        {"chunked body cut off", "HTTP/1.1 502 Bad Gateway\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
         HttpErrorKind::Body, 502},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        RawHttpPeer peer(c.answer);
        auto response = Client().send(Request::get(peer.url("/")));
        ASSERT_FALSE(response.has_value());
        EXPECT_TRUE(response.error().is(c.kind)) << response.error().message;
        EXPECT_EQ(response.error().status, c.status);
    }
}

}  // namespace
