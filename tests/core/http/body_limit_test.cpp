// Answer bodies are bounded: a success body over ClientOptions::max_body_bytes fails the call, an error body is
// cut at max_error_body_bytes, and a failure inside curl's callbacks (here: memory running out) is reported as an
// error instead of an exception crossing libcurl.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/http/client.h"
#include "support/http_test_server.h"

namespace {

using core::http::Client;
using core::http::ClientOptions;
using core::http::HttpErrorKind;
using core::http::Request;
using testing_support::HttpTestServer;
using testing_support::RawHttpPeer;
using testing_support::ScriptedResponse;
using testing_support::StreamChunk;

// The whole body of a stream, or its error.
core::Result<std::string> read_all(core::http::ResponseStream& stream) {
    // Gathers chunks until next yields an empty one, which marks the end. An error leaves through
    // TRY, and the bytes collected so far are dropped with it.
    std::string body;
    while (true) {
        auto chunk = TRY(stream.next(core::CancellationToken::never()));
        if (!chunk) return body;
        body += *chunk;
    }
}

TEST(HttpBodyLimit, SuccessBodiesOverTheLimitFailTheCall) {
    HttpTestServer server;
    // Exactly as long as the limit set below, so one more byte is enough to cross it.
    const std::string at_limit(1000, 'a');
    server.route("GET", "/at-limit", ScriptedResponse::text(at_limit));
    server.route("GET", "/over", ScriptedResponse::text(at_limit + "b"));
    // Neither chunk is over the limit alone. The running total goes from 600 to 1200, so the limit
    // has to apply to the sum and not to single chunks.
    server.route("GET", "/over-chunked",
                 ScriptedResponse::stream({{std::string(600, 'c')}, {std::string(600, 'd')}}));
    Client client(ClientOptions().with_max_body_bytes(1000));

    // The limit is inclusive: 1000 bytes pass, 1001 do not.
    auto fits = client.send(Request::get(server.url("/at-limit")));
    ASSERT_TRUE(fits.has_value()) << fits.error().message;
    EXPECT_EQ(fits->body, at_limit);

    for (const char* path : {"/over", "/over-chunked"}) {
        SCOPED_TRACE(path);
        auto sent = client.send(Request::get(server.url(path)));
        ASSERT_FALSE(sent.has_value());
        EXPECT_TRUE(sent.error().is(HttpErrorKind::TooLarge)) << sent.error().message;
        // The status had arrived before the body grew too long, so the error keeps it.
        EXPECT_EQ(sent.error().status, 200);
        EXPECT_NE(sent.error().message.find("exceeds the limit of 1000 bytes"), std::string::npos)
            << sent.error().message;

        // A stream counts every byte it hands out: the bytes within the limit come, then the error.
        auto opened = client.open(Request::get(server.url(path)));
        // Opening succeeds even for a body that is too long; the error only comes while the stream
        // is read.
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        auto body = read_all(**opened);
        ASSERT_FALSE(body.has_value());
        EXPECT_TRUE(body.error().is(HttpErrorKind::TooLarge)) << body.error().message();
    }

    // nullopt lifts the limit, so the same 1200 bytes that failed above now arrive whole.
    Client unbounded(ClientOptions().with_max_body_bytes(std::nullopt));
    auto whole = unbounded.send(Request::get(server.url("/over-chunked")));
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    EXPECT_EQ(whole->body.size(), 1200u);
}

TEST(HttpBodyLimit, ErrorBodiesAreCutAndMarkedWhileTheStatusStillArrives) {
    HttpTestServer server;
    const std::string long_page(5000, 'e');
    server.route("GET", "/error", ScriptedResponse::text(long_page, 502));
    server.route("GET", "/short-error", ScriptedResponse::text("bad key", 401));
    // Only the error limit is set here. Going over it is no failure: the body is cut to its first
    // 100 bytes and flagged.
    Client client(ClientOptions().with_max_error_body_bytes(100));

    auto sent = client.send(Request::get(server.url("/error")));
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    EXPECT_EQ(sent->status, 502);
    EXPECT_EQ(sent->body, long_page.substr(0, 100));
    // The flag is how a caller tells a cut body from one that really ended there; the 7-byte
    // answer below leaves it false.
    EXPECT_TRUE(sent->body_truncated);

    auto whole = client.send(Request::get(server.url("/short-error")));
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    EXPECT_EQ(whole->body, "bad key");
    EXPECT_FALSE(whole->body_truncated);

    Request strict = Request::get(server.url("/error"));
    strict.fail_on_status = true;
    // With fail_on_status the Status error carries the cut body, from `send` and from `open` alike.
    auto status_error = [&](bool streamed) -> std::optional<core::http::HttpError> {
        // The two calls return different result types, so both are reduced to their error, or to
        // nullopt if the call succeeded against expectation.
        if (streamed) {
            auto opened = client.open(strict);
            return opened ? std::nullopt : std::optional(opened.error());
        }
        auto sent = client.send(strict);
        return sent ? std::nullopt : std::optional(sent.error());
    };
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "open" : "send");
        auto error = status_error(streamed);
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->is(HttpErrorKind::Status)) << error->message;
        EXPECT_EQ(error->status, 502);
        EXPECT_EQ(error->body, long_page.substr(0, 100));
    }

    // Without fail_on_status a 502 still opens as a stream. Reading it ends normally after 100
    // bytes instead of with TooLarge, and the flag is asked for once the stream is drained.
    auto opened = client.open(Request::get(server.url("/error")));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto body = read_all(**opened);
    ASSERT_TRUE(body.has_value()) << body.error().message();
    EXPECT_EQ(*body, long_page.substr(0, 100));
    EXPECT_TRUE((*opened)->body_truncated());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Bytes of address space this process maps now.
std::size_t mapped_bytes() {
    // The first field of statm is the total program size in pages, hence the multiplication by the
    // page size. If the file cannot be read, the result is 0.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The child reports through its exit code: 0 for the expected Body error, 2 for an escaped
// exception, 3 for an answer and 4 for another kind of error.
TEST(HttpBodyLimitDeathTest, MemoryRunningOutWhileReadingIsAnErrorNotAnException) {
    if (sanitized) GTEST_SKIP() << "sanitizers reserve address space that an address-space limit would cut";
    // 64 MiB against the 24 MiB of headroom the child gets below. The body has to stay well above
    // the headroom, or the allocation would succeed.
    constexpr std::size_t body_size = std::size_t{64} << 20;
    RawHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n" +
                     std::string(body_size, 'x'));
    // With a body limit in place the call could end as TooLarge before memory ran out.
    Client client(ClientOptions().with_max_body_bytes(std::nullopt));
    // In a child process: the address space is capped so that the growing body cannot be allocated.
    EXPECT_EXIT(
        {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = mapped_bytes() + (std::size_t{24} << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            int code = 0;
            try {
                auto sent = client.send(Request::get(peer.url("/big")));
                if (sent.has_value()) code = 3;
                else if (!sent.error().is(HttpErrorKind::Body)) code = 4;
                // Goes to stderr because a failed EXPECT_EXIT prints what the child wrote there,
                // which shows the cause behind a wrong code.
                std::fprintf(stderr, "%s\n", sent.has_value() ? "answered" : sent.error().message.c_str());
            } catch (...) {
                code = 2;
            }
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
