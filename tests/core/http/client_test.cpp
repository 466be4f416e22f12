/*
 * Runs the client against loopback servers and checks both ends of an exchange: the response or
 * error the caller gets, and the request as the server recorded it. A typical test scripts routes,
 * builds a Request, sends it, makes sure of the outcome and only then reads the recorded request.
 * Failures are told apart by HttpErrorKind, and the status inside an error shows how far the
 * exchange got: 0 when the connection was refused, 200 when the headers arrived before a timeout
 * or cut-off. Servers and ports are locals of the test that uses them, so they must outlive the
 * calls made to them.
 */
#include "core/http/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/concurrency/concurrency_error.h"
#include "support/http_test_server.h"

namespace {

using namespace std::chrono_literals;
using core::http::Client;
using core::http::ClientOptions;
using core::http::HttpErrorKind;
using core::http::Request;
using testing_support::HttpTestServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

// A loopback port that refuses connections: bound (so nobody else takes it) but not listening.
class RefusingPort {
   public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one at bind. getsockname then
        // writes the chosen port back into the same struct.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Both input and output for getsockname: the room available going in, the size of the
        // address coming out.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // Closing gives the port back, after which another process could listen on it. The object
    // therefore has to live until the request has failed.
    ~RefusingPort() { ::close(fd_); }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

   private:
    int fd_ = -1;
    // In host byte order, as ntohs leaves it, so it can go into a URL directly.
    int port_ = 0;
};

// Names are looked up in another case than they were sent in, which shows that header lookup
// ignores case.
TEST(HttpClient, GetReturnsStatusReasonHeadersAndBody) {
    HttpTestServer server;
    server.route("GET", "/v1/models",
                 ScriptedResponse::json(R"({"data":[]})")
                     .with_header("X-Request-Id", "abc")
                     .with_header("Set-Cookie", "a=1")
                     .with_header("Set-Cookie", "b=2"));
    auto response = Client().send(Request::get(server.url("/v1/models?api-version=2025-01-01-preview&q=a%20b")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->reason, "OK");
    EXPECT_TRUE(response->is_success());
    EXPECT_EQ(response->body, R"({"data":[]})");
    EXPECT_EQ(response->headers.get("x-request-id"), "abc");
    // Comparing the full list also proves that the header arrived once and not twice.
    EXPECT_EQ(response->headers.get_all("CONTENT-TYPE"), std::vector<std::string>{"application/json"});
    // Repeated headers stay separate values in the order sent. Joining them with commas would
    // break Set-Cookie, whose values may contain commas themselves.
    EXPECT_EQ(response->headers.get_all("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    // A missing header is an empty optional, which keeps it apart from a header with an empty
    // value.
    EXPECT_FALSE(response->headers.get("X-Missing").has_value());

    auto recorded = server.last_request();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->method, "GET");
    // The target must reach the server as written: the %20 is neither decoded nor encoded a second
    // time.
    EXPECT_EQ(recorded->target, "/v1/models?api-version=2025-01-01-preview&q=a%20b");
    EXPECT_EQ(recorded->path, "/v1/models");
    EXPECT_EQ(recorded->query, "api-version=2025-01-01-preview&q=a%20b");
    EXPECT_TRUE(recorded->body.empty());
}

TEST(HttpClient, SendsMethodsHeadersAndBodiesExactly) {
    HttpTestServer server;
    server.route("*", "/echo", ScriptedResponse::text("done"));
    // The length is passed because the literal holds a zero byte; without it the string would end
    // after "a". The 12 counts that zero byte and both line-break characters.
    std::string binary_body("a\0b\r\n{\"x\":1}", 12);
    struct Case {
        const char* method;
        std::string body;
        const char* content_type;  // nullptr: the request sets none
        // Kept as text to compare with the header. An empty POST or PUT must announce "0", while
        // DELETE and OPTIONS without a body are expected to give no length, written here as an
        // empty string.
        std::string expected_length;
    };
    const std::vector<Case> table = {
        {"POST", R"({"model":"m","stream":true})", "application/json", "27"},
        {"POST", binary_body, "application/octet-stream", "12"},
        {"POST", "", nullptr, "0"},
        {"PUT", "", nullptr, "0"},
        {"PATCH", "k=v", "application/x-www-form-urlencoded", "3"},
        {"DELETE", "", nullptr, ""},
        {"OPTIONS", "", nullptr, ""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.body.size()) + " bytes");
        // Leaves only this row's request on record, so last_request cannot return one from an
        // earlier row.
        server.clear_requests();
        Request request;
        request.method = c.method;
        request.url = server.url("/echo");
        request.body = c.body;
        if (c.content_type != nullptr) request.headers.add("Content-Type", c.content_type);
        request.headers.add("Authorization", "Bearer t0k3n");
        auto response = Client().send(request);
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->body, "done");
        auto recorded = server.last_request();
        ASSERT_TRUE(recorded.has_value());
        EXPECT_EQ(recorded->method, c.method);
        EXPECT_EQ(recorded->body, c.body);
        EXPECT_EQ(recorded->header("Authorization"), "Bearer t0k3n");
        EXPECT_EQ(recorded->header("Content-Length"), c.expected_length);
        // curl would label a body as a form by itself; only the caller's type goes out.
        EXPECT_EQ(recorded->header("Content-Type"), c.content_type ? c.content_type : "");
    }
}

TEST(HttpClient, LargeBodyGoesOutWithoutWaitingForContinue) {
    HttpTestServer server;
    server.route("POST", "/upload", ScriptedResponse::text("ok"));
    // 3 MiB is large enough for libcurl to add "Expect: 100-continue" on its own, which would hold
    // the body back until the server replied or a wait ran out.
    std::string body(3 * 1024 * 1024, 'x');
    // One odd byte at a known place makes a shifted or reordered body visible; a body of equal
    // bytes would hide that.
    body[12345] = 'y';
    auto response = Client().send(Request::post(server.url("/upload"), body, "text/plain"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    auto recorded = server.last_request();
    EXPECT_EQ(recorded->body, body);
    EXPECT_FALSE(recorded->has_header("Expect"));
}

TEST(HttpClient, HeadReturnsHeadersWithoutBody) {
    HttpTestServer server;
    server.route("HEAD", "/file",
                 ScriptedResponse::text("0123456789").with_header("ETag", "\"v1\"").with_header("content-type", "a/b"));
    Request request = Request::get(server.url("/file"));
    // Only the method differs from a GET. The route scripts ten bytes of text, yet the client must
    // neither wait for a body nor return one.
    request.method = "HEAD";
    auto response = Client().send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->headers.get("etag"), "\"v1\"");
    // One value, so a scripted content-type replaces the default of the text answer, unlike
    // Set-Cookie above, which adds up.
    EXPECT_EQ(response->headers.get_all("Content-Type"), std::vector<std::string>{"a/b"});
    EXPECT_TRUE(response->body.empty());
}

TEST(HttpClient, UserAgentComesFromOptionsUnlessTheRequestSetsOne) {
    HttpTestServer server;
    server.route("GET", "/", ScriptedResponse::text(""));
    // The option is only a default. The same client sends both requests, and the header set on the
    // second one takes its place.
    Client client(ClientOptions().with_user_agent("Lumora/1.0"));
    ASSERT_TRUE(client.send(Request::get(server.url("/"))).has_value());
    EXPECT_EQ(server.last_request()->header("User-Agent"), "Lumora/1.0");
    Request custom = Request::get(server.url("/"));
    custom.headers.add("User-Agent", "Mozilla/5.0 (compatible; LumoraBot/1.0)");
    ASSERT_TRUE(client.send(custom).has_value());
    EXPECT_EQ(server.last_request()->header("User-Agent"), "Mozilla/5.0 (compatible; LumoraBot/1.0)");
}

TEST(HttpClient, StatusOutsideSuccessIsAnAnswerUnlessAskedToFail) {
    HttpTestServer server;
    server.route("POST", "/chat", ScriptedResponse::json(R"({"error":{"message":"bad key"}})", 401));
    server.route("GET", "/teapot", ScriptedResponse::text("short and stout", 418));
    server.route("GET", "/gone", ScriptedResponse::status_only(503));

    // fail_on_status is left off, so a 401 counts as an answer: the call has a value, and
    // is_success is what tells the caller about the refusal.
    Request plain = Request::post(server.url("/chat"), "{}", "application/json");
    auto answered = Client().send(plain);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->status, 401);
    EXPECT_EQ(answered->reason, "Unauthorized");
    EXPECT_FALSE(answered->is_success());
    EXPECT_EQ(answered->body, R"({"error":{"message":"bad key"}})");

    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* reason;
        const char* body;
    };
    const std::vector<Case> table = {
        {"POST", "/chat", 401, "Unauthorized", R"({"error":{"message":"bad key"}})"},
        {"GET", "/teapot", 418, "I'm a teapot", "short and stout"},
        {"GET", "/gone", 503, "Service Unavailable", ""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.path);
        // Starts as a GET and has its method replaced, so the POST row goes out without a body;
        // the route matches by method and path alone.
        Request request = Request::get(server.url(c.path));
        request.method = c.method;
        request.fail_on_status = true;
        auto failed = Client().send(request);
        ASSERT_FALSE(failed.has_value());
        const auto& error = failed.error();
        EXPECT_TRUE(error.is(HttpErrorKind::Status));
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(error.reason, c.reason);
        EXPECT_EQ(error.body, c.body);
        EXPECT_NE(error.message.find(std::to_string(c.status) + " " + c.reason), std::string::npos) << error.message;
        // Converting to the general error type must keep the kind, so that callers who only see
        // core::Error can still test for it.
        core::Error general = error;
        EXPECT_TRUE(general.is(HttpErrorKind::Status));
    }
}

TEST(HttpClient, ConnectionRefusedIsAConnectError) {
    RefusingPort port;
    auto response = Client().send(Request::get(port.url("/v1/models")));
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().is(HttpErrorKind::Connect)) << response.error().message;
    // No status line was received, so the status stays 0.
    EXPECT_EQ(response.error().status, 0);
    // The path in the message tells the reader of a log which request failed.
    EXPECT_NE(response.error().message.find("/v1/models"), std::string::npos) << response.error().message;
}

TEST(HttpClient, IdleTimeoutFiresWhenNoBytesArrive) {
    HttpTestServer server;
    // The two routes stall at different stages: this one before any header, the next after the
    // first part of the body. The idle limit has to cover both.
    server.route("GET", "/slow-headers", ScriptedResponse::text("late").with_delay(60s));
    server.route("GET", "/stalls", ScriptedResponse::stream({{"first part ", 0ms}, {"never", 60s}}));
    // 150 ms against delays of 60 s, so a late answer cannot be mistaken for a working timeout.
    Client client(ClientOptions().with_idle_timeout(150ms));
    for (const char* path : {"/slow-headers", "/stalls"}) {
        SCOPED_TRACE(path);
        auto response = client.send(Request::get(server.url(path)));
        ASSERT_FALSE(response.has_value());
        EXPECT_TRUE(response.error().is(HttpErrorKind::Timeout)) << response.error().message;
    }
}

TEST(HttpClient, IdleTimeoutDoesNotCutAStreamThatKeepsSending) {
    HttpTestServer server;
    std::vector<testing_support::StreamChunk> chunks;
    // 15 chunks at 100 ms make about 1.5 s in all, more than the idle limit of 1 s. The call only
    // succeeds if each arrival starts the limit anew.
    for (int i = 0; i < 15; ++i) chunks.push_back({"tick\n", 100ms});
    server.route("GET", "/ticks", ScriptedResponse::stream(chunks));
    // Far longer than each gap, shorter than the whole stream.
    auto response = Client(ClientOptions().with_idle_timeout(1s)).send(Request::get(server.url("/ticks")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body.size(), 15u * 5u);
}

TEST(HttpClient, TotalTimeoutBoundsTheWholeExchange) {
    HttpTestServer server;
    std::vector<testing_support::StreamChunk> chunks;
    // 400 chunks at 50 ms would take about 20 s, far beyond the total limit of 1.5 s, while the
    // gaps stay well under the idle limit of 5 s.
    for (int i = 0; i < 400; ++i) chunks.push_back({"data\n", 50ms});
    server.route("GET", "/endless", ScriptedResponse::stream(chunks));
    // Bytes keep coming, so only the total limit can end it.
    Client client(ClientOptions().with_idle_timeout(5s).with_total_timeout(1500ms));
    auto response = client.send(Request::get(server.url("/endless")));
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().is(HttpErrorKind::Timeout)) << response.error().message;
    // The headers had arrived when time ran out, so the error carries their status.
    EXPECT_EQ(response.error().status, 200);
}

TEST(HttpClient, CancelledTokenStopsAWaitingSend) {
    HttpTestServer server;
    server.route("GET", "/slow", ScriptedResponse::text("late").with_delay(60s));
    core::CancellationToken token;
    // The token is captured by value, and cancelling this copy must reach the one handed to send,
    // so copies share their state. The pause lets the request get under way first, and the jthread
    // joins by itself at the end of the test.
    std::jthread canceller([token] {
        std::this_thread::sleep_for(100ms);
        token.cancel();
    });
    auto response = Client().send(Request::get(server.url("/slow")), token);
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().is(HttpErrorKind::Cancelled)) << response.error().message;
    // As a general error, the cancellation also matches ConcurrencyError::Cancelled, so code that
    // knows nothing of HTTP can recognise it.
    core::Error general = response.error();
    EXPECT_TRUE(general.is(core::ConcurrencyError::Cancelled));
}

TEST(HttpClient, AlreadyCancelledTokenSendsNothing) {
    HttpTestServer server;
    server.route("GET", "/", ScriptedResponse::text("x"));
    core::CancellationToken token;
    // Cancelled before the call, so send has to look at the token before it connects; the request
    // count of 0 below proves that it does.
    token.cancel();
    auto response = Client().send(Request::get(server.url("/")), token);
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().is(HttpErrorKind::Cancelled));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, BodyCutOffIsABodyError) {
    HttpTestServer server;
    server.route("GET", "/chunked",
                 ScriptedResponse::stream({{"part one;", 0ms}, {"part two;", 20ms}}).then_disconnect());
    server.route("GET", "/sized",
                 ScriptedResponse::stream({{"part one;", 0ms}}).with_content_length().then_disconnect());
    // The routes frame the body in different ways, in chunks and by an announced length, and a
    // missing end shows differently in each. Both must come out as the same kind.
    for (const char* path : {"/chunked", "/sized"}) {
        SCOPED_TRACE(path);
        auto response = Client().send(Request::get(server.url(path)));
        ASSERT_FALSE(response.has_value());
        EXPECT_TRUE(response.error().is(HttpErrorKind::Body)) << response.error().message;
        // Keeps the status that came before the cut, so a caller can tell this from a connection
        // that gave no answer.
        EXPECT_EQ(response.error().status, 200);
    }
}

TEST(HttpClient, Ipv6LoopbackWorks) {
    HttpTestServer server(HttpTestServer::Family::ipv6);
    server.route("GET", "/ping", ScriptedResponse::text("pong"));
    // Checked first so that the test cannot pass over IPv4 by accident. An IPv6 address needs
    // brackets in a URL to keep its colons apart from the port's.
    ASSERT_EQ(server.url("/ping").substr(0, 13), "http://[::1]:");
    auto response = Client().send(Request::get(server.url("/ping")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "pong");
}

TEST(HttpClient, LocalhostNameWorks) {
    HttpTestServer server;
    server.route("GET", "/ping", ScriptedResponse::text("pong"));
    auto response = Client().send(Request::get("http://localhost:" + std::to_string(server.port()) + "/ping"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "pong");
}

TEST(HttpClient, PinnedAddressesAreConnectedToInsteadOfResolvingTheName) {
    HttpTestServer v4;
    HttpTestServer v6(HttpTestServer::Family::ipv6);
    v4.route("GET", "/ping", ScriptedResponse::text("v4"));
    v6.route("GET", "/ping", ScriptedResponse::text("v6"));
    // Names that do not resolve anywhere: only the pin can take these requests to the peers.
    auto pinned = [](int port, std::vector<std::string> addresses) {
        // The .invalid top-level domain is reserved and does not resolve, so a client that ignored
        // the pin would fail here.
        auto request = Request::get("http://nowhere.invalid:" + std::to_string(port) + "/ping");
        request.connect_addresses = std::move(addresses);
        return request;
    };
    auto four = Client().send(pinned(v4.port(), {"127.0.0.1"}));
    ASSERT_TRUE(four.has_value()) << four.error().message;
    EXPECT_EQ(four->body, "v4");
    // The pin changes only where the connection goes. The Host header still carries the name and
    // port from the URL.
    EXPECT_EQ(v4.last_request()->header("host"), "nowhere.invalid:" + std::to_string(v4.port()));
    auto six = Client().send(pinned(v6.port(), {"::1"}));
    ASSERT_TRUE(six.has_value()) << six.error().message;
    EXPECT_EQ(six->body, "v6");

    // The rules judge where the bytes go: a remote address is refused in tests whatever the name, and one bad
    // address among several is enough.
    for (auto addresses : {std::vector<std::string>{"10.0.0.7"}, std::vector<std::string>{"127.0.0.1", "10.0.0.7"}}) {
        auto refused = Client().send(pinned(v4.port(), addresses));
        ASSERT_FALSE(refused.has_value());
        // The second list begins with an allowed address, so checking only the first entry would
        // let this request through.
        EXPECT_TRUE(refused.error().is(HttpErrorKind::InsecureUrl)) << refused.error().message;
    }
    auto garbage = Client().send(pinned(v4.port(), {"not-an-address"}));
    ASSERT_FALSE(garbage.has_value());
    // Text that is no address at all is InvalidUrl, unlike a well-formed address that the rules
    // refuse.
    EXPECT_TRUE(garbage.error().is(HttpErrorKind::InvalidUrl)) << garbage.error().message;
    // Only the first pinned call reached this server; the refused ones stopped before connecting.
    // The check has to stay above the next call, which adds a second request.
    EXPECT_EQ(v4.request_count(), 1u);

    // A URL that names an address is connected to as it says.
    auto literal = Request::get(v4.url("/ping"));
    // This pin disagrees with the address in the URL on purpose. The answer "v4" shows that the
    // URL wins.
    literal.connect_addresses = {"::1"};
    auto direct = Client().send(literal);
    ASSERT_TRUE(direct.has_value()) << direct.error().message;
    EXPECT_EQ(direct->body, "v4");
}

TEST(HttpClient, MalformedRequestsAreRefusedBeforeSending) {
    HttpTestServer server;
    // Answers any method and path, so a malformed request that slipped out would come back as a
    // success and be counted.
    server.route("*", "/*", ScriptedResponse::text(""));
    struct Case {
        const char* name;
        std::string method;
        std::string header_name;
        std::string header_value;
    };
    const std::vector<Case> table = {
        {"header value with a line break", "GET", "X-Note", "a\r\nInjected: yes"},
        {"header name with a space", "GET", "Bad Name", "v"},
        {"empty header name", "GET", "", "v"},
        {"method with a space", "GET /other", "X-Ok", "v"},
        {"empty method", "", "X-Ok", "v"},
    };
    // Each row spoils one part and keeps the rest valid, so the refusal can only come from that
    // part. A line break in a value would start a new header line, and a space in the method would
    // shift the target.
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Request request = Request::get(server.url("/"));
        request.method = c.method;
        request.headers.add(c.header_name, c.header_value);
        auto response = Client().send(request);
        ASSERT_FALSE(response.has_value());
        EXPECT_TRUE(response.error().is(HttpErrorKind::Send)) << response.error().message;
    }
    // Checked once after the loop, so it covers all rows: none of them may have reached the
    // server.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, ErrorMessagesNeverShowCredentials) {
    HttpTestServer server;
    server.route("GET", "/denied", ScriptedResponse::text("no", 403));
    RefusingPort refusing;
    const std::string secret = "sk-SECRET-123";
    // Puts the secret into two headers, while the callers also place it in the URL, as a query
    // value or as the password.
    auto with_secret = [&](std::string url) {
        Request request = Request::get(std::move(url));
        request.headers.add("Authorization", "Bearer " + secret);
        request.headers.add("api-key", secret);
        // Turns the 403 into an error. Without it the first request would succeed and there would
        // be no message to check.
        request.fail_on_status = true;
        return request;
    };
    // The requests fail at different stages, among them an answered 403, a refused connection and
    // a URL with spaces, because each stage words its own message.
    std::vector<Request> requests = {
        with_secret(server.url("/denied?key=" + secret)),
        with_secret(refusing.url("/x?key=" + secret)),
        with_secret("http://user:" + secret + "@127.0.0.1:" + std::to_string(server.port()) + "/denied"),
        with_secret("https://api.example.com/v1?key=" + secret),
        with_secret("http:// bad url ?key=" + secret),
    };
    // The line break makes the header itself invalid, so the complaint is about a value that holds
    // the secret and must not quote it.
    Request bad_header = with_secret(server.url("/denied"));
    bad_header.headers.add("X-Token", secret + "\r\n");
    requests.push_back(bad_header);
    for (const auto& request : requests) {
        auto response = Client().send(request);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().message.find(secret), std::string::npos) << response.error().message;
    }
}

}  // namespace
