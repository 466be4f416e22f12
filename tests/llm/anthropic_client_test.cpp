// The Anthropic Messages client: request conversion and bytes, headers of the two roads, the one-shot answer and
// the event stream, against the loopback model peer.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/concurrency/concurrency_error.h"

#include <nlohmann/json.hpp>

#include "llm/anthropic_client.h"
#include "llm/anthropic_messages.h"
#include "llm/llm_error.h"
#include "llm_test_support.h"
#include "support/model_peer.h"
#include "support/temp_dir.h"

namespace lumora::llm {
namespace {

using namespace std::chrono_literals;
using testing::drain;
using testing::FakeTokenProvider;
using namespace testing_support;
namespace ev = event;

// Tests the Anthropic wire format at two levels. The AnthropicMessages tests call the conversion
// functions directly and compare bytes or parsed blocks, with no network. The AnthropicOverPeer
// tests script a loopback ModelPeer, call the client, and then look at the request the peer
// received and at the answer, events or error the client handed back. The peer has to be scripted
// before the call that uses it, and a script stays in force for later calls until it is replaced.
api::ToolCall call(std::string id, std::string name, std::string arguments) {
    return {std::move(id), "function", {std::move(name), std::move(arguments)}};
}

// Only the role and the text go through the initialiser. The call id is set by name afterwards, so
// the helper does not depend on where that field stands in LlmMessage.
LlmMessage tool_result(std::string id, std::string text) {
    LlmMessage m{"tool", std::move(text)};
    m.tool_call_id = std::move(id);
    return m;
}

// The output is compared as one string, so key order and the absence of unset fields count as much
// as the values.
TEST(AnthropicMessages, RequestConversionBytes) {
    LlmRequest r;
    // The ids are chosen to collide. "call.1" is rewritten to "call_1", which the second call
    // already uses, so that one becomes "call_1_2", and its results must follow the new name.
    // Arguments that are not a JSON object ("[1,2]", "not json") are sent as {}. The system texts
    // are joined by a blank line with the empty one skipped. The two adjacent tool results share
    // one user turn, while "late", coming after a user message, gets its own.
    r.messages = {
        {"system", "A"},
        {"system", ""},
        {"system", "B"},
        {"user", "hola"},
        {"assistant", ""},  // an empty turn carries nothing and is left out
        {"assistant", "x", std::nullopt,
         std::vector<api::ToolCall>{call("call.1", "read", R"({"p":1})"), call("call_1", "ls", "[1,2]"),
                                    call("", "none", "not json")}},
        tool_result("call.1", "r1"),
        tool_result("call_1", "r2"),
        {"user", "gracias"},
        tool_result("call_1", "late"),
    };
    // 0.5 is exact in binary, so the float prints as 0.5 with no rounding digits in the expected
    // bytes.
    r.temperature = 0.5f;
    r.top_k = 40;
    r.tools = std::vector<api::ToolDefinition>{{"function", {"read", "Lee", core::Json::object()}}};
    // The request sets no max_tokens, so the 8192 given here is what gets written. The last
    // argument asks for a stream.
    const auto request = anthropic::build_request(r, "claude", 8192, true);
    EXPECT_EQ(anthropic::write_request(request),
              R"({"model":"claude","system":"A\n\nB","messages":[{"role":"user","content":"hola"},)"
              R"({"role":"assistant","content":[{"type":"text","text":"x"},{"type":"tool_use","id":"call_1","name":"read","input":{"p":1}},)"
              R"({"type":"tool_use","id":"call_1_2","name":"ls","input":{}},{"type":"tool_use","id":"tool_id_missing","name":"none","input":{}}]},)"
              R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"call_1","content":"r1"},{"type":"tool_result","tool_use_id":"call_1_2","content":"r2"}]},)"
              R"({"role":"user","content":"gracias"},{"role":"user","content":[{"type":"tool_result","tool_use_id":"call_1_2","content":"late"}]}],)"
              R"("max_tokens":8192,"temperature":0.5,"stream":true,"tools":[{"name":"read","description":"Lee","input_schema":{}}],"top_k":40})");

    LlmRequest plain;
    plain.messages = {{"user", "u"}};
    // A limit in the request wins over the 8192 default: the body says 10. Without streaming, the
    // "stream" key is left out instead of being written as false.
    plain.max_tokens = 10;
    EXPECT_EQ(anthropic::write_request(anthropic::build_request(plain, "c", 8192, false)),
              R"({"model":"c","messages":[{"role":"user","content":"u"}],"max_tokens":10})");
    // An optional that holds an empty list is not the same as no list: it is written as
    // "tools":[], whereas the request above had no "tools" key.
    plain.tools = std::vector<api::ToolDefinition>{};
    EXPECT_NE(anthropic::write_request(anthropic::build_request(plain, "c", 8192, false)).find(R"("tools":[])"),
              std::string::npos);
}

// Letters, digits, "_" and "-" stay, and other characters become "_". Replacement goes by
// character and not by byte: "é" takes two bytes in UTF-8, yet "é1" gives "_1". An empty id gets a
// fixed name, since there is nothing to replace.
TEST(AnthropicMessages, SanitizedIds) {
    EXPECT_EQ(anthropic::sanitize_tool_id("call_1"), "call_1");
    EXPECT_EQ(anthropic::sanitize_tool_id("Ab-9"), "Ab-9");
    EXPECT_EQ(anthropic::sanitize_tool_id("call.1"), "call_1");
    EXPECT_EQ(anthropic::sanitize_tool_id("..."), "___");
    EXPECT_EQ(anthropic::sanitize_tool_id("é1"), "_1");
    EXPECT_EQ(anthropic::sanitize_tool_id(""), "tool_id_missing");
}

TEST(AnthropicMessages, ResponseReading) {
    // "thinking" is a block type the reader does not use. It is kept as a Skipped entry, so the
    // count is 3 and the positions match the answer. The text block puts "text" before "type", so
    // the reader cannot rely on key order, and a null stop_reason is accepted.
    auto mixed = anthropic::read_response(
        R"({"id":"m","model":"c","content":[{"type":"thinking","thinking":"..."},{"text":"a","type":"text"},{"type":"tool_use","id":"t","name":"n","input":{}}],"stop_reason":null})");
    ASSERT_TRUE(mixed.has_value()) << mixed.error().message();
    EXPECT_EQ(mixed->content.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<anthropic::ResponseBlock::Skipped>(mixed->content[0].value));
    EXPECT_FALSE(anthropic::read_response(R"({"id":"m","content":[]})").has_value());  // no model
    // A text block must carry its text, and a key given twice, like the second "id" below, makes
    // the entire answer unreadable.
    EXPECT_FALSE(anthropic::read_response(R"({"id":"m","model":"c","content":[{"type":"text"}]})").has_value());
    EXPECT_FALSE(anthropic::read_response(R"({"id":"m","id":"n","model":"c","content":[]})").has_value());
}

// Each test gets a new peer and temporary folder. The folder starts without an email file, so
// requests made before write_email run with none.
class AnthropicOverPeer : public ::testing::Test {
protected:
    // The key is set in every case and the provider only when one is passed, so a test picks the
    // road by its argument alone.
    AnthropicClient client(std::shared_ptr<auth::BackendTokenProvider> tokens = nullptr) {
        AnthropicClientOptions o;
        o.base_url = peer.url("/v1");
        o.api_key = "sk-test";
        o.model = "claude-x";
        o.default_max_tokens = 4096;
        o.token_provider = std::move(tokens);
        // Only the path is handed over. The client reads the file itself, which lets a test change
        // the address after the client has been built.
        o.user_email_file = email_file;
        return AnthropicClient(std::move(o));
    }
    static LlmRequest hello() {
        LlmRequest r;
        r.messages = {{"user", "hola"}};
        return r;
    }
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // new text is on disk before the next request is sent.
    void write_email(const std::string& text) { std::ofstream(email_file) << text; }

    ModelPeer peer;
    TempDir dir{"anthropic"};
    // Must stay below dir: members are initialised in declaration order, and this one is built
    // from dir's path.
    std::filesystem::path email_file = dir.path() / ".user_email";
};

TEST_F(AnthropicOverPeer, HeadersOfTheTwoRoads) {
    // This one script answers all three successful chats below.
    peer.answer(ScriptedResponse::json(anthropic_response_body("hola")));
    auto direct = client();
    ASSERT_TRUE(direct.chat(hello(), core::CancellationToken::never()).has_value());
    auto request = *peer.last_request();
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), "sk-test");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_FALSE(request.has_header("Authorization"));

    // The options still hold "sk-test", but with a provider present the token goes out as a Bearer
    // header and x-api-key is not sent at all.
    auto relayed = client(std::make_shared<FakeTokenProvider>(std::string("tok")));
    // The spaces and the newline around the address have to be trimmed: a line break cannot be
    // part of a header value.
    write_email("  ana@example.org \n");
    ASSERT_TRUE(relayed.chat(hello(), core::CancellationToken::never()).has_value());
    request = *peer.last_request();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("X-User-Email"), "ana@example.org");
    EXPECT_FALSE(request.has_header("x-api-key"));
    write_email("luis@example.org");  // read again for every request
    ASSERT_TRUE(relayed.chat(hello(), core::CancellationToken::never()).has_value());
    EXPECT_EQ(peer.last_request()->header("X-User-Email"), "luis@example.org");

    // When no token can be had, chat_stream itself fails, so there is no stream to drain. The
    // provider's own words follow the prefix, and the code tells this case apart without reading
    // the text.
    auto refused = client(std::make_shared<FakeTokenProvider>(core::fail(std::string("Auth client not initialized"))));
    auto failed = refused.chat_stream(hello(), core::CancellationToken::never());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "Failed to obtain backend token: Auth client not initialized");
    EXPECT_TRUE(failed.error().is(LlmError::TokenFailed));
}

TEST_F(AnthropicOverPeer, OneShotAnswers) {
    auto c = client();
    const auto token = core::CancellationToken::never();
    // Status 201 checks that success is not limited to 200. The stop reason "max_tokens" is
    // translated to "length", the word used for a cut answer on the other wire.
    peer.answer(ScriptedResponse::json(anthropic_response_body("hola", "max_tokens"), 201));
    auto answer = c.chat(hello(), token);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->content, "hola");
    EXPECT_EQ(answer->finish_reason, "length");
    EXPECT_EQ(answer->usage, 15u);
    // The answer reports the model named by the service, while model_name() keeps returning the
    // configured one.
    EXPECT_EQ(answer->model, "claude-test");
    EXPECT_EQ(c.model_name(), "claude-x");
    EXPECT_EQ(nlohmann::json::parse(peer.last_request()->body).contains("stream"), false);

    // An answer with only a tool call is valid: its text is empty and not an error. Usage gives no
    // output_tokens, which counts as 0, so the total is 10.
    peer.answer(ScriptedResponse::json(
        R"({"id":"m","model":"c","content":[{"type":"tool_use","id":"t","name":"n","input":{}}],"stop_reason":"tool_use","usage":{"input_tokens":10}})"));
    answer = c.chat(hello(), token);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->content, "");
    EXPECT_EQ(answer->finish_reason, "tool_calls");
    EXPECT_EQ(answer->usage, 10u);

    // 529 has no registered reason phrase, hence the placeholder in the message where 401 below
    // gives "Unauthorized".
    peer.answer(ScriptedResponse::text("overloaded", 529));
    answer = c.chat(hello(), token);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message(), "API error (529 <unknown status code>): overloaded");
    peer.answer(ScriptedResponse::text("nope", 401));
    EXPECT_EQ(c.chat(hello(), token).error().message(), "API error (401 Unauthorized): nope");
    // A 429 is worded as on the other wire, with the service's wait, so the run waits as it asked.
    peer.answer(ScriptedResponse::text("slow", 429));
    // The form is RATE_LIMITED:<seconds>:<body>, and 0 stands for an answer without a Retry-After
    // header.
    EXPECT_EQ(c.chat(hello(), token).error().message(), "RATE_LIMITED:0:slow");
    peer.answer(ScriptedResponse::text("slow", 429).with_header("Retry-After", "20"));
    EXPECT_EQ(c.chat(hello(), token).error().message(), "RATE_LIMITED:20:slow");
    peer.answer(ScriptedResponse::json(R"({"id":"m"})"));
    EXPECT_TRUE(c.chat(hello(), token).error().message().starts_with("Failed to parse Anthropic response: missing field"));
}

TEST_F(AnthropicOverPeer, StreamedAnswer) {
    // Content blocks are numbered across text and tools, tool calls only among themselves, so
    // blocks 1 and 2 become calls 0 and 1. Starting block 1 again reports call 0 once more and
    // takes no new number. The empty text gives no event, but the lone newline does, because it is
    // part of the answer. The hand-written data line has no event name and yields nothing, so "no"
    // is not expected below.
    peer.stream({anthropic_message_start_block(12), anthropic_text_block(0, "Leo"), anthropic_text_block(0, ""),
                 anthropic_text_block(0, "\n"), anthropic_tool_use_start_block(1, "toolu_1", "read_file"),
                 anthropic_input_json_block(1, "{\"path\":"), anthropic_input_json_block(1, "\"a\"}"),
                 anthropic_input_json_block(7, "{}"),  // a block that never started: nothing
                 anthropic_tool_use_start_block(2, "toolu_2", "ls"), anthropic_tool_use_start_block(1, "toolu_1", "read_file"),
                 "data:{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"no\"}}\n\n",
                 anthropic_message_delta_block("tool_use", 30), anthropic_message_stop_block()},
                2ms);
    auto c = client();
    auto stream = c.chat_stream(hello(), core::CancellationToken::never());
    ASSERT_TRUE(stream.has_value()) << stream.error().message();
    EXPECT_EQ(nlohmann::json::parse(peer.last_request()->body)["stream"], true);
    auto d = drain(**stream);
    EXPECT_FALSE(d.error.has_value()) << d.error->message();
    // Usage adds both ends of the stream: 12 input tokens from its start and 30 output tokens from
    // its end make 42. The finish reason comes last, after the usage.
    const std::vector<LlmStreamEvent> expected = {
        ev::TextDelta{"Leo"},
        ev::TextDelta{"\n"},
        ev::ToolCallFragment{"toolu_1", "read_file", std::nullopt, 0},
        ev::ToolCallFragment{std::nullopt, std::nullopt, "{\"path\":", 0},
        ev::ToolCallFragment{std::nullopt, std::nullopt, "\"a\"}", 0},
        ev::ToolCallFragment{"toolu_2", "ls", std::nullopt, 1},
        ev::ToolCallFragment{"toolu_1", "read_file", std::nullopt, 0},
        ev::Usage{12, 30, 42, std::nullopt},
        ev::FinishReason{"tool_calls"},
    };
    EXPECT_EQ(d.events, expected);
}

TEST_F(AnthropicOverPeer, StreamsThatDoNotFinish) {
    auto c = client();
    // `cut` chooses whether the peer breaks the connection after the blocks or ends the stream
    // normally. An empty message means that only the error code is compared.
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        bool cut;
        LlmError code;
        std::string message;
    };
    // The second row ends with a proper stop event and still fails: without a stop reason the text
    // may be incomplete, so it must not pass for a finished answer.
    const Case cases[] = {
        {"error event", {anthropic_text_block(0, "a"), anthropic_error_block("overloaded_error", "Overloaded")}, false,
         LlmError::StreamInterrupted, "Stream error: overloaded_error: Overloaded"},
        {"no stop reason", {anthropic_text_block(0, "a"), anthropic_message_stop_block()}, false,
         LlmError::StreamInterrupted, "Stream error: the answer ended before the model finished it"},
        {"cut connection", {anthropic_text_block(0, "a")}, true, LlmError::StreamInterrupted, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.cut) peer.stream_then_cut(k.blocks);
        else peer.stream(k.blocks);
        auto stream = c.chat_stream(hello(), core::CancellationToken::never());
        // The stream opens without error in all three rows, because the failure comes after the
        // headers. It can be seen only by reading on.
        ASSERT_TRUE(stream.has_value());
        auto d = drain(**stream);
        // Text received before the failure is still delivered, and no finish reason is made up for
        // it.
        EXPECT_EQ(d.events, (std::vector<LlmStreamEvent>{ev::TextDelta{"a"}}));
        ASSERT_TRUE(d.error.has_value());
        EXPECT_TRUE(d.error->is(k.code)) << d.error->message();
        if (!k.message.empty()) {
            EXPECT_EQ(d.error->message(), k.message);
        }
    }
    // An error status is known before any event, so here chat_stream itself fails, unlike in the
    // rows above.
    peer.answer(ScriptedResponse::text("busy", 503));
    auto refused = c.chat_stream(hello(), core::CancellationToken::never());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "API error (503 Service Unavailable): busy");
}

TEST_F(AnthropicOverPeer, CancellationStopsASilentStream) {
    // After one block the peer stays quiet for 30 s, so no incoming data can wake the reader
    // during the check. Only the cancellation can end the wait in good time.
    peer.stream_then_fall_silent({anthropic_text_block(0, "a")}, 30s);
    auto c = client();
    testing::expect_cancel_wakes_silent_stream(c, hello());
}

}  // namespace
}  // namespace lumora::llm
