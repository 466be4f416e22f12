/*
 * Runs the HTTP client against a local scripted server and reads response bodies while they are
 * still arriving. Client::open gives a ResponseStream once the status and headers are known, and
 * next then yields a chunk, an empty optional at the end, or an error. SseReader and LineReader
 * take over such a stream and build events or lines from its chunks. The delays in the scripts
 * matter: 60 second parts stand for data that must never be waited for, so a regression shows up
 * as a very slow test. How a stream ended, be it normally, by cancellation or by a cut connection,
 * must be reported again on later reads.
 */
#include "core/http/response_stream.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/concurrency/concurrency_error.h"
#include "core/http/client.h"
#include "core/http/line_reader.h"
#include "core/http/sse_reader.h"
#include "support/http_test_server.h"

namespace {

using namespace std::chrono_literals;
using core::http::Client;
using core::http::ClientOptions;
using core::http::HttpErrorKind;
using core::http::Request;
using core::http::ResponseStream;
using testing_support::HttpTestServer;
using testing_support::ScriptedResponse;

// For reads that nothing should interrupt; a test that cancels makes its own token.
const auto no_cancel = core::CancellationToken::never();

// Pulls chunks until `text` has been read in full (or the stream ends or fails); returns what was read.
std::string read_until(ResponseStream& stream, std::string_view text) {
    std::string seen;
    // Only lengths are compared, so a chunk that runs past the wanted text is returned whole and
    // the caller's equality check then fails.
    while (seen.size() < text.size()) {
        auto chunk = stream.next(no_cancel);
        // The first test catches an error and the second the normal end. Both just stop the loop,
        // so callers notice either one only as text that is too short.
        if (!chunk || !*chunk) break;
        seen += **chunk;
    }
    return seen;
}

TEST(ResponseStream, BodyArrivesPieceByPieceAndDroppingTheStreamAbortsIt) {
    HttpTestServer server;
    // The second part would take a minute: the test only finishes if neither `open` nor the first read waits for
    // it, and if dropping the stream does not either.
    server.route("GET", "/stream",
                 ScriptedResponse::stream({{"first part", 0ms}, {"second part", 60s}}).with_header("X-Trace", "t1"));
    // The Client is a temporary that is gone after this statement, so the stream has to work
    // without it.
    auto stream = Client().open(Request::get(server.url("/stream")));
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    EXPECT_EQ((*stream)->status(), 200);
    EXPECT_EQ((*stream)->reason(), "OK");
    EXPECT_EQ((*stream)->headers().get("x-trace"), "t1");
    EXPECT_EQ(read_until(**stream, "first part"), "first part");
    // This resets the owning pointer inside the result, which destroys the ResponseStream while
    // the server still has its second part pending.
    stream->reset();
}

TEST(ResponseStream, EndIsReportedAgainAfterTheLastChunk) {
    HttpTestServer server;
    server.route("GET", "/short", ScriptedResponse::stream({{"ab", 0ms}, {"cd", 10ms}}));
    auto stream = Client().open(Request::get(server.url("/short")));
    ASSERT_TRUE(stream.has_value());
    std::string body;
    for (;;) {
        auto chunk = (*stream)->next(no_cancel);
        // An error fails the test here, while an empty optional is the normal end handled below.
        // Errors from next carry message() as a function, unlike those from open, where message is
        // a field.
        ASSERT_TRUE(chunk.has_value()) << chunk.error().message();
        if (!*chunk) break;
        body += **chunk;
    }
    EXPECT_EQ(body, "abcd");
    // Reading past the end is allowed and must give the empty optional each time, not an error and
    // not a block.
    for (int i = 0; i < 2; ++i) {
        auto again = (*stream)->next(no_cancel);
        ASSERT_TRUE(again.has_value());
        EXPECT_FALSE(again->has_value());
    }
}

TEST(ResponseStream, ErrorStatusBodyIsReadableOrBecomesAStatusError) {
    HttpTestServer server;
    server.route("POST", "/v1/messages",
                 ScriptedResponse::json(R"({"type":"error","error":{"type":"overloaded_error"}})", 529));
    Request request = Request::post(server.url("/v1/messages"), R"({"stream":true})", "application/json");

    auto stream = Client().open(request);
    ASSERT_TRUE(stream.has_value());
    // Without fail_on_status, an error status still counts as a successful open: the caller sees
    // 529 and can read the body as usual.
    EXPECT_EQ((*stream)->status(), 529);
    EXPECT_FALSE((*stream)->is_success());
    EXPECT_EQ(read_until(**stream, R"({"type":"error","error":{"type":"overloaded_error"}})"),
              R"({"type":"error","error":{"type":"overloaded_error"}})");

    // The same request now fails in open itself. No stream is left to read from, so the error has
    // to carry the status and the whole body.
    request.fail_on_status = true;
    auto failed = Client().open(request);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is(HttpErrorKind::Status));
    EXPECT_EQ(failed.error().status, 529);
    EXPECT_EQ(failed.error().body, R"({"type":"error","error":{"type":"overloaded_error"}})");
}

TEST(ResponseStream, ReasonPhraseIsKeptAsSentOrStandard) {
    HttpTestServer server;
    // The script sets only a body and a status, no reason phrase, yet the stream must report the
    // standard text for 429.
    server.route("GET", "/limited", ScriptedResponse::text("slow down", 429));
    auto stream = Client().open(Request::get(server.url("/limited")));
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ((*stream)->reason(), "Too Many Requests");
}

TEST(ResponseStream, CancelWakesABlockedNext) {
    HttpTestServer server;
    // The 60 second gap keeps the second event away, so the read after "one" really blocks and
    // only the token can end it.
    server.route("GET", "/sse",
                 ScriptedResponse::sse({testing_support::sse_data("one"), testing_support::sse_data("two")}, 60s));
    core::CancellationToken token;
    auto stream = Client().open(Request::get(server.url("/sse")), token);
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    ASSERT_EQ(read_until(**stream, "data: one\n\n"), "data: one\n\n");

    // The token is captured by copy, and cancelling that copy must reach the one passed to next,
    // so copies share their state. The 100 ms pause gives the main thread time to enter next
    // first. The jthread joins when it goes out of scope, so it cannot outlive the test.
    std::jthread canceller([token] {
        std::this_thread::sleep_for(100ms);
        token.cancel();
    });
    auto blocked = (*stream)->next(token);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().is(core::ConcurrencyError::Cancelled)) << blocked.error().message();
    // An ended stream stays ended, even for a caller with a fresh token.
    auto after = (*stream)->next(no_cancel);
    ASSERT_FALSE(after.has_value());
    // The stream keeps its first error: no_cancel was never cancelled, yet the answer is still
    // Cancelled.
    EXPECT_TRUE(after.error().is(core::ConcurrencyError::Cancelled));
}

TEST(ResponseStream, DisconnectMidStreamGivesTheDataThenABodyError) {
    HttpTestServer server;
    server.route("GET", "/cut", ScriptedResponse::stream({{"partial data", 0ms}, {" more", 20ms}}).then_disconnect());
    auto stream = Client().open(Request::get(server.url("/cut")));
    ASSERT_TRUE(stream.has_value());
    std::string body;
    // Declared outside the loop because the value that ended it is examined afterwards: it must be
    // an error, not the empty optional of a complete body.
    core::Result<std::optional<std::string>> chunk;
    while ((chunk = (*stream)->next(no_cancel)) && *chunk) body += **chunk;
    EXPECT_EQ(body, "partial data more");
    ASSERT_FALSE(chunk.has_value()) << "a cut-off body must not look like a complete one";
    EXPECT_TRUE(chunk.error().is(HttpErrorKind::Body)) << chunk.error().message();
    auto again = (*stream)->next(no_cancel);
    ASSERT_FALSE(again.has_value());
    // A second read must not turn the failure into a normal end, or a caller that retries would
    // take the partial body for a full one.
    EXPECT_TRUE(again.error().is(HttpErrorKind::Body));
}

TEST(ResponseStream, IdleTimeCountsOnlyWhileTheConsumerWaits) {
    HttpTestServer server;
    server.route("GET", "/stalls", ScriptedResponse::stream({{"a", 0ms}, {"b", 10ms}, {"never", 60s}}));
    // The idle limit of 1.5 s lies between the two waits of this test: it is shorter than the 3 s
    // the consumer is away and far shorter than the 60 s before the last part.
    auto stream = Client(ClientOptions().with_idle_timeout(1500ms)).open(Request::get(server.url("/stalls")));
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    // A busy consumer: the bytes that arrived meanwhile are still delivered, not a time-out.
    std::this_thread::sleep_for(3s);
    // Both letters were sent within about 10 ms of the start, so they are waiting by now. Had the
    // 3 s sleep counted as idle time, this read would time out instead.
    EXPECT_EQ(read_until(**stream, "ab"), "ab");
    // Now the consumer itself is waiting and nothing arrives, so the idle time runs out after
    // about 1.5 s.
    auto stalled = (*stream)->next(no_cancel);
    ASSERT_FALSE(stalled.has_value());
    EXPECT_TRUE(stalled.error().is(HttpErrorKind::Timeout)) << stalled.error().message();
}

TEST(SseReader, ReadsEventsSplitAcrossNetworkChunks) {
    HttpTestServer server;
    // "ñ" is C3 B1 and "😀" is F0 9F 98 80: both are cut between chunks, as are a field name and a line end.
    std::vector<testing_support::StreamChunk> chunks = {
        {"\xEF\xBB", 0ms},
        {"\xBF"
         "da",
         20ms},
        {"ta: {\"text\":\"a\xC3", 20ms},
        {"\xB1o\"}\r", 20ms},
        {"\n\r\nevent: ping\ndata: \xF0\x9F", 20ms},
        {"\x98\x80\n\n: comment\ndata: [DONE]\n\ndata: unfinished", 20ms},
    };
    server.route("POST", "/v1/chat/completions", ScriptedResponse::stream(chunks, "text/event-stream"));
    auto stream = Client().open(Request::post(server.url("/v1/chat/completions"), "{}", "application/json"));
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    // The reader takes ownership of the stream, so stream must not be used after this move.
    core::http::SseReader reader(std::move(*stream));
    std::vector<core::http::SseEvent> events;
    for (;;) {
        auto event = reader.next(no_cancel);
        ASSERT_TRUE(event.has_value()) << event.error().message();
        if (!*event) break;
        events.push_back(std::move(**event));
    }
    std::vector<core::http::SseEvent> expected = {
        {"message", "{\"text\":\"año\"}", ""},
        {"ping", "😀", ""},
        {"message", "[DONE]", ""},
    };
    // The "\r" and "\n" that arrive in separate chunks count as one line end; read as two, they
    // would close the first event early. The comment line leaves no trace, and "data: unfinished"
    // is dropped because no blank line ever closes it.
    EXPECT_EQ(events, expected);
}

TEST(LineReader, ReadsLinesThenReportsACutOffBody) {
    HttpTestServer server;
    server.route(
        "POST", "/api/chat",
        ScriptedResponse::stream({{"{\"a\":1}\n{\"b\"", 0ms}, {":2}\r\n{\"c\":", 20ms}}, "application/x-ndjson")
            .then_disconnect());
    auto stream = Client().open(Request::post(server.url("/api/chat"), "{}", "application/json"));
    ASSERT_TRUE(stream.has_value());
    core::http::LineReader reader(std::move(*stream));
    std::vector<std::string> lines;
    core::Result<std::optional<std::string>> line;
    while ((line = reader.next(no_cancel)) && *line) lines.push_back(**line);
    // The second line is joined from two chunks and loses its CR. The fragment {"c": is not handed
    // out as a line, because the connection broke before its line end; the caller gets the Body
    // error instead.
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
    ASSERT_FALSE(line.has_value());
    EXPECT_TRUE(line.error().is(HttpErrorKind::Body));
}

TEST(StreamReaders, ALineOrEventOverTheLimitEndsTheReadAfterWhatCameBefore) {
    HttpTestServer server;
    // The peer never ends its last line; the readers stop at their limit instead of waiting for more.
    server.route("GET", "/sse",
                 ScriptedResponse::stream({{"data: a\n\ndata: ", 0ms}, {std::string(64, 'x'), 10ms}}, "text/event-stream"));
    server.route("GET", "/lines", ScriptedResponse::stream({{"{}\n", 0ms}, {std::string(64, 'x'), 10ms}}));

    auto sse_stream = Client().open(Request::get(server.url("/sse")));
    ASSERT_TRUE(sse_stream.has_value()) << sse_stream.error().message;
    // The limit is 32 bytes. The first event is far below it, while the open line grows to "data:
    // " plus 64 x's, 70 bytes in all.
    core::http::SseReader events(std::move(*sse_stream), 32);
    auto first = events.next(no_cancel);
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->data, "a");
    // Asked twice to show that the reader stays failed and does not go back to reading the rest of
    // the line.
    for (int i = 0; i < 2; ++i) {
        auto failed = events.next(no_cancel);
        ASSERT_FALSE(failed.has_value());
        EXPECT_TRUE(failed.error().is(HttpErrorKind::TooLarge)) << failed.error().message();
    }

    auto line_stream = Client().open(Request::get(server.url("/lines")));
    ASSERT_TRUE(line_stream.has_value()) << line_stream.error().message;
    // Same limit for plain lines: "{}" still comes out before the 64 bytes without a line end
    // raise the error.
    core::http::LineReader lines(std::move(*line_stream), 32);
    auto line = lines.next(no_cancel);
    ASSERT_TRUE(line.has_value() && line->has_value());
    EXPECT_EQ(**line, "{}");
    auto failed = lines.next(no_cancel);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is(HttpErrorKind::TooLarge)) << failed.error().message();
}

}  // namespace
