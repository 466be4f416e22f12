// LlmAdapter: request conversion, stream conversion and error classification, plus one round over the loopback
// model peer for each wire format.
#include "llm/llm_adapter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/http/http_error.h"
#include "llm/llm_error.h"
#include "support/model_peer_clients.h"

namespace lumora::llm {
namespace {

using orvane::AgentChunk;
namespace ch = orvane::chunk;

// Replays scripted events, then the end or an error.
class ScriptedEvents final : public LlmEventStream {
public:
    ScriptedEvents(std::vector<LlmStreamEvent> events, std::optional<core::Error> error = {})
        : events_(std::move(events)), error_(std::move(error)) {}
    core::Result<std::optional<LlmStreamEvent>> next(const core::CancellationToken&) override {
        if (next_ < events_.size()) return events_[next_++];
        if (error_) return std::unexpected(*error_);
        return std::nullopt;
    }

private:
    std::vector<LlmStreamEvent> events_;
    std::optional<core::Error> error_;
    std::size_t next_ = 0;
};

struct Converted {
    std::vector<AgentChunk> chunks;
    std::optional<orvane::ModelError> error;
};

Converted convert(std::vector<LlmStreamEvent> events, std::optional<core::Error> error = {}) {
    auto stream = convert_llm_stream(std::make_unique<ScriptedEvents>(std::move(events), std::move(error)));
    Converted out;
    for (;;) {
        auto item = stream->next(core::CancellationToken::never());
        if (!item) {
            out.error = item.error();
            break;
        }
        if (!item->has_value()) break;
        out.chunks.push_back(std::move(**item));
    }
    // Polling after the end yields the end again.
    auto again = stream->next(core::CancellationToken::never());
    EXPECT_TRUE(again && !again->has_value());
    return out;
}

event::ToolCallFragment fragment(std::uint64_t index, std::optional<std::string> id, std::optional<std::string> name,
                                 std::optional<std::string> args) {
    return event::ToolCallFragment{std::move(id), std::move(name), std::move(args), index};
}

orvane::Message user(std::vector<orvane::UserBlock> blocks) { return orvane::UserMessage{std::move(blocks)}; }
orvane::Message assistant(std::vector<orvane::AssistantBlock> blocks) {
    return orvane::AssistantMessage{std::move(blocks)};
}

TEST(LlmAdapterRequest, UserBlocksSplitAroundToolResultsAndSkipUnsupported) {
    orvane::ModelRequest request;
    request.system = orvane::SystemContent::parts({"A", "B"});
    request.messages = {
        user({orvane::UserText{"a"}, orvane::ToolResult{"c1", {orvane::TextPart{"r1"}, orvane::TextPart{"r2"}}},
              orvane::UserText{"b"}}),
        user({orvane::UserDocument{orvane::Source{orvane::UrlSource{"u"}}}}),
        user({orvane::UserImage{orvane::Source{orvane::Base64Source{"image/png", "AAAA"}}}}),
        user({orvane::UserText{""}, orvane::UserText{"b"}}),
        user({orvane::UserText{"a"}, orvane::UserText{""}}),
        user({orvane::UserImage{orvane::Source{orvane::FileIdSource{"f"}}}, orvane::UserText{"x"}}),
    };
    const auto out = to_llm_request(request);
    ASSERT_EQ(out.messages.size(), 8u);
    EXPECT_EQ(out.messages[0].role, "system");
    EXPECT_EQ(out.messages[0].content, "A\n\nB");
    EXPECT_EQ(out.messages[1].content, "a");
    EXPECT_EQ(out.messages[2].role, "tool");
    EXPECT_EQ(out.messages[2].content, "r1\nr2");
    EXPECT_EQ(out.messages[2].tool_call_id, "c1");
    EXPECT_EQ(out.messages[3].content, "b");
    // The document-only message yields nothing; the image-only one an empty text with one image part.
    EXPECT_EQ(out.messages[4].content, "");
    ASSERT_TRUE(out.messages[4].content_parts);
    EXPECT_EQ(*out.messages[4].content_parts, std::vector{api::ContentPart::image("data:image/png;base64,AAAA")});
    EXPECT_EQ(out.messages[5].content, "b");
    EXPECT_EQ(out.messages[6].content, "a\n\n");
    EXPECT_EQ(out.messages[7].content, "x");  // the file-id image is skipped
    EXPECT_FALSE(out.messages[7].content_parts);
    EXPECT_TRUE(out.stream);
    EXPECT_EQ(out.max_tokens, 4096u);
    EXPECT_FALSE(out.tools);
    EXPECT_FALSE(out.frequency_penalty);
}

TEST(LlmAdapterRequest, AssistantTurnsAndTools) {
    orvane::ModelRequest request;
    request.system = orvane::SystemContent::text("");
    request.messages = {
        assistant({orvane::Reasoning{"thinking", std::nullopt}}),
        assistant({orvane::AssistantText{"x"}, orvane::ToolCall{"c1", "search", core::Json{{"q", "a"}, {"b", 1}}},
                   orvane::ToolCall{"c2", "read", core::Json::object()}}),
    };
    request.tools = std::vector<orvane::ToolSpec>{};
    const auto out = to_llm_request(request);
    ASSERT_EQ(out.messages.size(), 2u);  // an empty system prompt yields no message
    EXPECT_EQ(out.messages[0].role, "assistant");
    EXPECT_EQ(out.messages[0].content, "");
    EXPECT_FALSE(out.messages[0].tool_calls);
    ASSERT_TRUE(out.messages[1].tool_calls);
    ASSERT_EQ(out.messages[1].tool_calls->size(), 2u);
    EXPECT_EQ((*out.messages[1].tool_calls)[0].function.arguments, R"({"b":1,"q":"a"})");
    EXPECT_EQ((*out.messages[1].tool_calls)[1].id, "c2");
    ASSERT_TRUE(out.tools);  // a present empty list stays present
    EXPECT_TRUE(out.tools->empty());
}

TEST(LlmAdapterRequest, ReasoningEffortTable) {
    const std::vector<std::pair<orvane::ReasoningEffort, std::string>> cases = {
        {orvane::ReasoningLevel::Minimal, "minimal"}, {orvane::ReasoningLevel::High, "high"},
        {std::uint32_t{2047}, "low"},  {std::uint32_t{2048}, "medium"},
        {std::uint32_t{8191}, "medium"}, {std::uint32_t{8192}, "high"},
    };
    for (const auto& [effort, word] : cases) {
        orvane::ModelRequest request;
        request.reasoning = effort;
        EXPECT_EQ(to_llm_request(request).reasoning_effort, word);
    }
    EXPECT_FALSE(to_llm_request(orvane::ModelRequest{}).reasoning_effort);
}

TEST(LlmAdapterStream, TextAndToolCallsEndInOneTurnFinished) {
    auto out = convert({
        event::TextDelta{""}, event::TextDelta{"Hola"}, event::TextDelta{""}, event::ReasoningDelta{""},
        fragment(1, "call_b", "read", "{}"),
        fragment(0, std::nullopt, std::nullopt, "{\"early\":"),  // buffered before the id: no delta
        fragment(0, "call_1", "search", "1,"), fragment(0, "call_other", "ignored", "\"q\":\"x\"}"),
        fragment(2, "call_c", "nameless_args", std::nullopt), fragment(3, std::nullopt, "no_id", "{}"),
        event::Usage{10, 5, 15, 2}, event::FinishReason{"tool_calls"},
    });
    ASSERT_FALSE(out.error);
    std::vector<std::string> seen;
    for (const auto& c : out.chunks) {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, ch::TextDelta>) seen.push_back("text:" + v.text);
                if constexpr (std::is_same_v<V, ch::ToolCallStarted>) seen.push_back("start:" + v.call_id + "/" + v.name);
                if constexpr (std::is_same_v<V, ch::ToolCallArgsDelta>) seen.push_back("args:" + v.call_id + "/" + v.delta);
                if constexpr (std::is_same_v<V, ch::ToolCallFinished>)
                    seen.push_back("done:" + v.call_id + "/" + v.arguments.dump());
                if constexpr (std::is_same_v<V, ch::TurnFinished>) seen.push_back(std::string("turn:") + v.stop_reason.text());
            },
            c);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "text:Hola", "start:call_b/read", "args:call_b/{}", "start:call_1/search", "args:call_1/1,",
                        "args:call_1/\"q\":\"x\"}", "start:call_c/nameless_args",
                        R"(done:call_1/{"early":1,"q":"x"})", "done:call_b/{}", "done:call_c/{}", "turn:tool_use"}));
    const auto& turn = std::get<ch::TurnFinished>(out.chunks.back());
    EXPECT_EQ(turn.usage.input_tokens, 10u);
    EXPECT_EQ(turn.usage.output_tokens, 5u);
    EXPECT_EQ(turn.usage.reasoning_tokens, 2u);
    EXPECT_FALSE(turn.service_tier);
}

TEST(LlmAdapterStream, OlderFunctionFormAndFinishReasons) {
    auto out = convert({event::FunctionCallName{"get_weather"}, event::FunctionCallArguments{"not json"},
                        event::FinishReason{"content_filter"}});
    ASSERT_EQ(out.chunks.size(), 4u);
    EXPECT_EQ(std::get<ch::ToolCallStarted>(out.chunks[0]).call_id, "fn-0");
    EXPECT_EQ(std::get<ch::ToolCallArgsDelta>(out.chunks[1]).call_id, "fn-0");
    EXPECT_EQ(std::get<ch::ToolCallFinished>(out.chunks[2]).arguments, core::Json("not json"));
    const auto& turn = std::get<ch::TurnFinished>(out.chunks[3]);
    EXPECT_EQ(turn.stop_reason, orvane::StopReason::other("content_filter"));
    EXPECT_EQ(turn.usage, orvane::RunUsage{});

    const std::vector<std::pair<std::optional<std::string>, orvane::StopReason>> table = {
        {std::nullopt, orvane::StopReason::end_turn()}, {"stop", orvane::StopReason::end_turn()},
        {"function_call", orvane::StopReason::tool_use()}, {"length", orvane::StopReason::max_tokens()}};
    for (const auto& [reason, expected] : table) {
        std::vector<LlmStreamEvent> events;
        if (reason) events.push_back(event::FinishReason{*reason});
        auto converted = convert(events);
        EXPECT_EQ(std::get<ch::TurnFinished>(converted.chunks.back()).stop_reason, expected);
    }
}

TEST(LlmAdapterStream, ErrorItemEndsWithoutTurnFinished) {
    auto out = convert({event::TextDelta{"partial"}, fragment(0, "c", "n", "{}")},
                       make_error(LlmError::StreamInterrupted, "connection closed"));
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->is_transient());
    for (const auto& c : out.chunks) EXPECT_FALSE(std::holds_alternative<ch::TurnFinished>(c));
    EXPECT_FALSE(std::holds_alternative<ch::ToolCallFinished>(out.chunks.back()));
}

TEST(LlmAdapterErrors, ClassificationTable) {
    using K = orvane::ModelError::Kind;
    struct Case {
        core::Error error;
        K kind;
        std::optional<std::chrono::nanoseconds> wait;
    };
    const auto http = [](core::http::HttpErrorKind kind) {
        return make_error(LlmError::RequestFailed, "x", core::http::HttpError::of(kind, "boom"));
    };
    const std::vector<Case> cases = {
        {core::Error("RATE_LIMITED:30:slow down"), K::Transient, std::chrono::seconds(30)},
        {core::Error("RATE_LIMITED:0:x"), K::Transient, std::nullopt},
        {core::Error("RATE_LIMITED:soon:x"), K::Permanent, std::nullopt},
        {core::Error("API error (503): busy"), K::Transient, std::nullopt},
        {core::Error("API error (503 Service Unavailable): busy"), K::Transient, std::nullopt},
        {core::Error("API error (+502): busy"), K::Transient, std::nullopt},
        {core::Error("API error (501): no"), K::Permanent, std::nullopt},
        {core::Error("API error (404 Not Found): x"), K::Permanent, std::nullopt},
        {core::Error("API error (99999): x"), K::Permanent, std::nullopt},
        {core::Error("API error: busy"), K::Permanent, std::nullopt},
        {core::Error("Failed to read response text: eof"), K::Transient, std::nullopt},
        {core::Error("connection reset"), K::Permanent, std::nullopt},
        {core::Error(std::string(sign_in_required_text)), K::Permanent, std::nullopt},
        {http(core::http::HttpErrorKind::Timeout), K::Transient, std::nullopt},
        {http(core::http::HttpErrorKind::Connect), K::Transient, std::nullopt},
        {http(core::http::HttpErrorKind::Send), K::Transient, std::nullopt},
        {http(core::http::HttpErrorKind::InsecureUrl), K::Permanent, std::nullopt},
        {make_error(LlmError::StreamInterrupted, "cut"), K::Transient, std::nullopt},
        {make_error(LlmError::StreamError, "bad"), K::Permanent, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto e = classify_model_error(c.error);
        EXPECT_EQ(e.kind, c.kind) << c.error.message();
        EXPECT_EQ(e.retry_after, c.wait) << c.error.message();
        EXPECT_EQ(e.display(), c.error.message());
    }
}

// One streamed turn through each real client over the loopback peer.
struct WireCase {
    const char* name;
    bool anthropic;
};

class LlmAdapterOverPeer : public ::testing::TestWithParam<WireCase> {};

TEST_P(LlmAdapterOverPeer, StreamsTextAndToolCall) {
    using namespace testing_support;
    ModelPeer peer;
    std::shared_ptr<LlmClient> client;
    if (GetParam().anthropic) {
        peer.stream({anthropic_message_start_block(7), anthropic_text_block(0, "Hola"),
                     anthropic_tool_use_start_block(1, "toolu_1", "search"),
                     anthropic_input_json_block(1, "{\"q\":\"x\"}"), anthropic_message_delta_block("tool_use", 3),
                     anthropic_message_stop_block()});
        client = anthropic_client(peer);
    } else {
        peer.stream({chat_text_block("Hola"), chat_tool_call_block(0, "call_1", "search", "{\"q\":"),
                     chat_tool_call_block(0, std::nullopt, std::nullopt, "\"x\"}"),
                     chat_finish_block("tool_calls", R"({"prompt_tokens":7,"completion_tokens":3,"total_tokens":10})"),
                     chat_done_block()});
        client = chat_completions_client(peer);
    }
    LlmAdapter adapter(client, "model-x");
    orvane::ModelRequest request = orvane::ModelRequest::make({orvane::Message::user_text("hola")}, 256);
    auto stream = adapter.stream(request, core::CancellationToken::never());
    ASSERT_TRUE(stream) << stream.error().display();
    std::string text;
    std::optional<ch::ToolCallFinished> call;
    std::optional<ch::TurnFinished> turn;
    for (;;) {
        auto item = (*stream)->next(core::CancellationToken::never());
        ASSERT_TRUE(item) << item.error().display();
        if (!item->has_value()) break;
        if (auto* t = std::get_if<ch::TextDelta>(&**item)) text += t->text;
        if (auto* f = std::get_if<ch::ToolCallFinished>(&**item)) call = *f;
        if (auto* f = std::get_if<ch::TurnFinished>(&**item)) turn = *f;
    }
    EXPECT_EQ(text, "Hola");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, "search");
    EXPECT_EQ(call->arguments, (core::Json{{"q", "x"}}));
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->stop_reason, orvane::StopReason::tool_use());
    const auto body = nlohmann::json::parse(peer.last_request()->body);
    EXPECT_EQ(body[GetParam().anthropic ? "max_tokens" : "max_completion_tokens"], 256);
    EXPECT_EQ(body["stream"], true);
}

INSTANTIATE_TEST_SUITE_P(Wire, LlmAdapterOverPeer,
                         ::testing::Values(WireCase{"chat_completions", false}, WireCase{"anthropic", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora::llm
