// Streamed Chat Completions answers: framing of the event stream, what each chunk becomes, how a stream ends
// (normally, cut, with an error object, without a finish reason, silent), over a loopback peer and over bodies
// replayed from memory for the byte-split cases.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/concurrency/concurrency_error.h"
#include "llm/azure_llm_client.h"
#include "llm/chat_completions_stream.h"
#include "llm/llm_error.h"
#include "llm_test_support.h"
#include "support/model_peer.h"

namespace lumora::llm {
namespace {

using namespace std::chrono_literals;
using testing::drain;
using testing::Drained;
using testing::MemoryBody;
using namespace testing_support;
namespace ev = event;

Drained replay(std::vector<std::string> chunks, std::optional<core::Error> error = std::nullopt) {
    ChatCompletionsEventStream stream(std::make_unique<MemoryBody>(std::move(chunks), std::move(error)));
    return drain(stream);
}

const std::string finish = chat_finish_block("stop");

TEST(ChatCompletionsStream, ChunkEvents) {
    const std::string usage = R"({"prompt_tokens":5,"completion_tokens":2,"total_tokens":7,"completion_tokens_details":{"reasoning_tokens":1}})";
    auto d = replay({sse_data(R"({"choices":[{"delta":{"reasoning_content":"r","content":"c"}}]})"),
                     sse_data(R"({"choices":[{"delta":{"content":""}}]})"),
                     sse_data(R"({"choices":[{"delta":{"function_call":{"name":"","arguments":""}}}]})"),
                     sse_data(R"({"choices":[{"delta":{"tool_calls":[{"type":"function"},{"id":"c1","function":{"name":"f"}}]}}]})"),
                     sse_data(R"({"choices":[{"delta":{"content":"[DONE]"}},{"delta":{"content":"second choice"}}]})"),
                     chat_usage_block(usage),
                     sse_data(R"({"choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})"),
                     chat_finish_block("stop", usage)});
    EXPECT_FALSE(d.error.has_value());
    const std::vector<LlmStreamEvent> expected = {
        ev::ReasoningDelta{"r"},
        ev::TextDelta{"c"},
        ev::FunctionCallName{""},
        ev::ToolCallFragment{"c1", "f", std::nullopt, 0},
        ev::TextDelta{"[DONE]"},
        ev::Usage{5, 2, 7, 1},
        ev::TextDelta{"x"},
        ev::Usage{5, 2, 7, 1},
        ev::FinishReason{"stop"},
    };
    EXPECT_EQ(d.events, expected);
}

TEST(ChatCompletionsStream, Framing) {
    const std::string text = chat_text_block("añ");  // "ñ" is two bytes
    const auto cut_in_char = text.find("\xC3") + 1;
    const auto cut_in_json = text.find("content");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<LlmStreamEvent> events;
    };
    const Case cases[] = {
        {"line split inside the JSON", {text.substr(0, cut_in_json), text.substr(cut_in_json), finish}, {ev::TextDelta{"añ"}, ev::FinishReason{"stop"}}},
        {"character split between reads", {text.substr(0, cut_in_char), text.substr(cut_in_char), finish}, {ev::TextDelta{"añ"}, ev::FinishReason{"stop"}}},
        {"CRLF line ends", {R"(data: {"choices":[{"delta":{"content":"a"}}]})" "\r\n\r\n", finish}, {ev::TextDelta{"a"}, ev::FinishReason{"stop"}}},
        {"data without the blank is ignored", {R"(data:{"choices":[{"delta":{"content":"a"}}]})" "\n\n", ": comment\nevent: x\nid: 3\n\n", finish}, {ev::FinishReason{"stop"}}},
        {"[DONE] does not end the stream", {chat_done_block(), chat_text_block("after"), finish}, {ev::TextDelta{"after"}, ev::FinishReason{"stop"}}},
        {"unreadable chunks are dropped", {"data: {not json\n\n", sse_data(R"({"object":"x"})"), finish}, {ev::FinishReason{"stop"}}},
        {"invalid bytes become U+FFFD", {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}\n\n", finish}, {ev::TextDelta{"a\xEF\xBF\xBD"}, ev::FinishReason{"stop"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = replay(c.chunks);
        EXPECT_FALSE(d.error.has_value()) << d.error->message();
        EXPECT_EQ(d.events, c.events);
    }
}

TEST(ChatCompletionsStream, EndingsThatAreNotAnswers) {
    // A body that ends before a finish reason is an interrupted answer, not a normal end of turn.
    auto no_finish = replay({chat_text_block("par"), chat_done_block(), "data: {\"choices\":[{\"delta\":{\"content\":\"lost"});
    EXPECT_EQ(no_finish.events, (std::vector<LlmStreamEvent>{ev::TextDelta{"par"}}));
    ASSERT_TRUE(no_finish.error.has_value());
    EXPECT_TRUE(no_finish.error->is(LlmError::StreamInterrupted));
    EXPECT_EQ(no_finish.error->message(), "Stream error: the answer ended before the model finished it");

    // An error object from the server ends the stream with an error item; overloads stay transient.
    auto overloaded = replay({chat_text_block("a"), chat_error_block("server_error", "overloaded"), finish});
    EXPECT_EQ(overloaded.events, (std::vector<LlmStreamEvent>{ev::TextDelta{"a"}}));
    ASSERT_TRUE(overloaded.error.has_value());
    EXPECT_TRUE(overloaded.error->is(LlmError::StreamInterrupted));
    EXPECT_EQ(overloaded.error->message(), "Stream error: server_error: overloaded");
    auto refused = replay({chat_error_block("invalid_request_error", "bad")});
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_TRUE(refused.error->is(LlmError::StreamError));

    // A read failure: the events so far, then one error item with the HTTP error as its cause, then the end.
    core::http::HttpError cut = core::http::HttpError::of(core::http::HttpErrorKind::Body, "connection closed");
    ChatCompletionsEventStream stream(std::make_unique<MemoryBody>(std::vector<std::string>{chat_text_block("a")}, cut.to_error()));
    auto first = stream.next(core::CancellationToken::never());
    ASSERT_TRUE(first.has_value() && first->has_value());
    auto error = stream.next(core::CancellationToken::never());
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().message(), "Stream error: connection closed");
    ASSERT_NE(error.error().cause(), nullptr);
    EXPECT_TRUE(error.error().cause()->is(core::http::HttpErrorKind::Body));
    auto end = stream.next(core::CancellationToken::never());
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());

    // A line that never ends may not fill memory.
    ChatCompletionsEventStream endless(
        std::make_unique<MemoryBody>(std::vector<std::string>{chat_text_block("ok"), "data: " + std::string(600, 'x'),
                                                              std::string(600, 'x')}),
        1024);
    auto long_line = drain(endless);
    EXPECT_EQ(long_line.events, (std::vector<LlmStreamEvent>{ev::TextDelta{"ok"}}));
    ASSERT_TRUE(long_line.error.has_value());
    EXPECT_EQ(long_line.error->message(), "Stream error: an event line is longer than the limit");
}

TEST(ChatCompletionsStream, TheLineLimitHoldsHoweverTheBytesArrive) {
    const std::string long_line = sse_data(R"({"choices":[{"delta":{"content":")" + std::string(2000, 'x') + R"("}}]})");
    const std::string before = chat_text_block("ok");
    const std::string after = chat_text_block("after");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"all in one read", {before + long_line + after + finish}},
        {"the long line whole in its own read", {before, long_line, after, finish}},
        {"the long line over several reads", {before + long_line.substr(0, 700), long_line.substr(700, 700),
                                              long_line.substr(1400) + after, finish}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatCompletionsEventStream stream(std::make_unique<MemoryBody>(c.chunks), 1024);
        auto d = drain(stream);
        EXPECT_EQ(d.events, (std::vector<LlmStreamEvent>{ev::TextDelta{"ok"}}));
        ASSERT_TRUE(d.error.has_value());
        EXPECT_EQ(d.error->message(), "Stream error: an event line is longer than the limit");
        EXPECT_FALSE(stream.next(core::CancellationToken::never()).value().has_value()) << "the error ends the stream";
    }
    // A line exactly at the limit is an ordinary line.
    ChatCompletionsEventStream within(std::make_unique<MemoryBody>(cases[0].chunks), long_line.size() - 2);
    auto d = drain(within);
    EXPECT_FALSE(d.error.has_value());
    EXPECT_EQ(d.events.size(), 4u);
}

class StreamOverPeer : public ::testing::Test {
protected:
    std::shared_ptr<const ChatCompletionsApi> api(ChatApiTimeouts timeouts = {}) {
        return std::make_shared<const ChatCompletionsApi>(peer.url("/v1"), ChatAuth{ChatAuth::NoAuth{}}, std::nullopt,
                                                          timeouts);
    }
    LlmRequest request() {
        LlmRequest r;
        r.messages.push_back({"user", "hola"});
        return r;
    }
    ModelPeer peer;
};

TEST_F(StreamOverPeer, AnswerWithToolCallFragmentsAcrossChunks) {
    peer.stream({chat_reasoning_block("pienso"), chat_text_block("Voy a leer."),
                 chat_tool_call_block(0, std::string("call_1"), std::string("read_file"), std::nullopt),
                 chat_tool_call_block(0, std::nullopt, std::nullopt, std::string("{\"pa")),
                 chat_tool_call_block(0, std::nullopt, std::nullopt, std::string("th\":\"a\"}")),
                 chat_tool_call_block(1, std::string("call_2"), std::string("ls"), std::string("{}")),
                 chat_finish_block("tool_calls", std::string(R"({"prompt_tokens":3,"completion_tokens":4})")),
                 chat_done_block()},
                5ms);
    AzureLlmClient client(api(), "m");
    auto stream = client.chat_stream(request(), core::CancellationToken::never());
    ASSERT_TRUE(stream.has_value()) << stream.error().message();
    auto d = drain(**stream);
    EXPECT_FALSE(d.error.has_value()) << d.error->message();
    const std::vector<LlmStreamEvent> expected = {
        ev::ReasoningDelta{"pienso"},
        ev::TextDelta{"Voy a leer."},
        ev::ToolCallFragment{"call_1", "read_file", std::nullopt, 0},
        ev::ToolCallFragment{std::nullopt, std::nullopt, "{\"pa", 0},
        ev::ToolCallFragment{std::nullopt, std::nullopt, "th\":\"a\"}", 0},
        ev::ToolCallFragment{"call_2", "ls", "{}", 1},
        ev::Usage{3, 4, 7, std::nullopt},
        ev::FinishReason{"tool_calls"},
    };
    EXPECT_EQ(d.events, expected);
}

TEST_F(StreamOverPeer, StatusFailuresKeepTheirStatus) {
    AzureLlmClient client(api(), "m");
    struct Case {
        ScriptedResponse response;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({ScriptedResponse::text("busy", 500), "API error (500 Internal Server Error): busy"});
    cases.push_back({ScriptedResponse::text("", 502), "API error (502 Bad Gateway): "});
    cases.push_back({ScriptedResponse::text("who?", 401), "API error (401 Unauthorized): who?"});
    cases.push_back({ScriptedResponse::text("slow down", 429).with_header("retry-after", "12"), "RATE_LIMITED:12:slow down"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.error);
        peer.answer(std::move(c.response));
        auto stream = client.chat_stream(request(), core::CancellationToken::never());
        ASSERT_FALSE(stream.has_value());
        EXPECT_EQ(stream.error().message(), c.error);
    }
}

TEST_F(StreamOverPeer, StreamsThatDoNotFinish) {
    AzureLlmClient client(api(), "m");
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        bool cut;
        std::string message;  // empty: any "Stream error: " text (the HTTP client's words)
    };
    const Case cases[] = {
        {"error object", {chat_text_block("a"), chat_error_block("server_error", "The server had an error"), chat_done_block()},
         false, "Stream error: server_error: The server had an error"},
        {"no finish reason", {chat_text_block("a"), chat_done_block()}, false,
         "Stream error: the answer ended before the model finished it"},
        {"cut connection", {chat_text_block("a")}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cut) peer.stream_then_cut(c.blocks);
        else peer.stream(c.blocks);
        auto stream = client.chat_stream(request(), core::CancellationToken::never());
        ASSERT_TRUE(stream.has_value());
        auto d = drain(**stream);
        EXPECT_EQ(d.events, (std::vector<LlmStreamEvent>{ev::TextDelta{"a"}}));
        ASSERT_TRUE(d.error.has_value());
        EXPECT_TRUE(d.error->is(LlmError::StreamInterrupted)) << d.error->message();
        EXPECT_TRUE(d.error->message().starts_with(c.message.empty() ? "Stream error: " : c.message)) << d.error->message();
    }
}

TEST_F(StreamOverPeer, IdleTimeOutEndsASilentStream) {
    peer.stream_then_fall_silent({chat_text_block("a")}, 20s);
    AzureLlmClient client(api({std::chrono::seconds(5), 200ms}), "m");
    auto stream = client.chat_stream(request(), core::CancellationToken::never());
    ASSERT_TRUE(stream.has_value());
    auto d = drain(**stream);
    EXPECT_EQ(d.events, (std::vector<LlmStreamEvent>{ev::TextDelta{"a"}}));
    ASSERT_TRUE(d.error.has_value());
    ASSERT_NE(d.error->cause(), nullptr);
    EXPECT_TRUE(d.error->cause()->is(core::http::HttpErrorKind::Timeout)) << d.error->chain();
}

TEST_F(StreamOverPeer, LongAnswersAreNotCutByTheRequestTimeOut) {
    // Each gap is below the idle limit while the whole answer takes longer than it.
    std::vector<std::string> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(chat_text_block("x"));
    blocks.push_back(finish);
    peer.stream(blocks, 60ms);
    AzureLlmClient client(api({std::chrono::seconds(5), 300ms}), "m");
    auto stream = client.chat_stream(request(), core::CancellationToken::never());
    ASSERT_TRUE(stream.has_value());
    auto d = drain(**stream);
    EXPECT_FALSE(d.error.has_value()) << d.error->chain();
    EXPECT_EQ(d.events.size(), 9u);
}

TEST_F(StreamOverPeer, CancellationStopsASilentStream) {
    peer.stream_then_fall_silent({chat_text_block("a")}, 30s);
    AzureLlmClient client(api(), "m");
    testing::expect_cancel_wakes_silent_stream(client, request());
}

}  // namespace
}  // namespace lumora::llm
