// Chat Completions wire records (exact request bytes, the reader's rules) and the message builder.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "llm/chat_wire.h"
#include "llm/message_builder.h"

namespace lumora::llm {
namespace {

using api::ChatMessage;
using api::ChatRequest;

std::string without_position(std::string message) {
    if (auto at = message.find(" at line "); at != std::string::npos) message.erase(at);
    return message;
}

TEST(ChatWire, RequestBytes) {
    ChatRequest minimal;
    minimal.model = "m";
    minimal.messages.push_back({"user", api::MessageContent{"hola"}});
    EXPECT_EQ(api::write_chat_request(minimal),
              R"({"model":"m","messages":[{"role":"user","content":"hola"}],"temperature":null,"stream":false})");

    ChatRequest full = minimal;
    full.messages.clear();
    ChatMessage call;
    call.role = "assistant";
    call.tool_calls = std::vector<api::ToolCall>{{"c1", "function", {"read_file", R"({"path":"a"})"}}};
    full.messages.push_back(call);
    ChatMessage result{"tool", api::MessageContent{"ok"}};
    result.tool_call_id = "c1";
    full.messages.push_back(result);
    full.messages.push_back({"user", api::MessageContent{std::vector<api::ContentPart>{
                                         api::ContentPart::text("mira"), api::ContentPart::image("data:image/png;base64,AA")}}});
    full.temperature = 0.7f;
    full.max_completion_tokens = 4096;
    full.stream = true;
    full.tools = std::vector<api::ToolDefinition>{
        {"function", {"read_file", "Lee", nlohmann::ordered_json::parse(R"({"type":"object","properties":{}})")}}};
    full.tool_choice = api::ToolChoice{std::string("auto")};
    full.stream_options = core::Json{{"include_usage", true}};
    full.top_p = 1.0f;
    full.frequency_penalty = std::numeric_limits<float>::quiet_NaN();
    full.reasoning_effort = "high";
    EXPECT_EQ(api::write_chat_request(full),
              R"({"model":"m","messages":[{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a\"}"}}]},)"
              R"({"role":"tool","content":"ok","tool_call_id":"c1"},)"
              R"({"role":"user","content":[{"type":"text","text":"mira"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AA"}}]}],)"
              R"("temperature":0.7,"max_completion_tokens":4096,"stream":true,"tools":[{"type":"function","function":{"name":"read_file","description":"Lee","parameters":{"type":"object","properties":{}}}}],)"
              R"("tool_choice":"auto","stream_options":{"include_usage":true},"top_p":1.0,"frequency_penalty":null,"reasoning_effort":"high"})");

    ChatRequest empty_tools = minimal;
    empty_tools.tools = std::vector<api::ToolDefinition>{};
    empty_tools.temperature = std::numeric_limits<float>::infinity();
    EXPECT_EQ(api::write_chat_request(empty_tools),
              R"({"model":"m","messages":[{"role":"user","content":"hola"}],"temperature":3.4028235e38,"stream":false,"tools":[]})");
}

TEST(ChatWire, ResponseReading) {
    struct Case {
        const char* body;
        const char* error;  // without position; empty when it reads
    };
    const Case cases[] = {
        {R"({"choices":[]})", "missing field `id`"},
        {R"({"id":"x","choices":[],"usage":{"weird":1}})", ""},
        {R"({"id":"x","choices":[{"message":{"role":"assistant","content":42}}]})",
         "data did not match any variant of untagged enum MessageContent"},
        {R"({"id":"x","choices":[{"message":{"role":"assistant","content":[{"type":"video","url":"u"}]}}]})",
         "data did not match any variant of untagged enum MessageContent"},
        {R"({"id":"x","choices":[{"message":{"role":"assistant","tool_calls":[{"id":"c","function":{"name":"n","arguments":"{}"}}]}}]})",
         "missing field `type`"},
        {R"({"id":"x","choices":[{"message":{"role":"assistant","content":null}}]} x)", "trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto response = api::read_chat_response(c.body);
        if (!*c.error) {
            EXPECT_TRUE(response.has_value()) << response.error().message();
            continue;
        }
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(without_position(response.error().message()), c.error);
    }
    auto parts = api::read_chat_response(
        R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":[{"text":"hi","type":"text"}]},"finish_reason":null}]})");
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->choices[0].message.content, (api::MessageContent{std::vector<api::ContentPart>{api::ContentPart::text("hi")}}));
    EXPECT_FALSE(parts->choices[0].finish_reason.has_value());
}

TEST(ChatWire, StreamChunkReading) {
    auto usage_without_total = api::read_stream_chunk(
        R"({"choices":[],"usage":{"prompt_tokens":7,"completion_tokens":3,"completion_tokens_details":{}}})");
    ASSERT_TRUE(usage_without_total.has_value()) << usage_without_total.error().message();
    EXPECT_EQ(usage_without_total->usage->total(), 10u);
    EXPECT_FALSE(usage_without_total->usage->completion_tokens_details->reasoning_tokens.has_value());

    auto deltas = api::read_stream_chunk(
        R"({"choices":[{"delta":{"role":"assistant","reasoning_content":null,"tool_calls":[{"index":null,"type":"function"}]}}],"usage":null})");
    ASSERT_TRUE(deltas.has_value()) << deltas.error().message();
    EXPECT_FALSE(deltas->usage.has_value());
    EXPECT_FALSE(deltas->choices[0].delta.reasoning_content.has_value());
    EXPECT_FALSE((*deltas->choices[0].delta.tool_calls)[0].index.has_value());

    EXPECT_FALSE(api::read_stream_chunk(R"({"error":{"message":"boom"}})").has_value());
    auto embedding = core::json::parse_record<api::EmbeddingResponse>(R"({"data":[{"embedding":[0,0.5],"index":0}]})");
    ASSERT_TRUE(embedding.has_value());
    EXPECT_EQ(embedding->data[0].embedding, (std::vector<float>{0.0f, 0.5f}));
}

TEST(ChatWire, StopReasonMapping) {
    EXPECT_EQ(api::map_stop_reason("end_turn"), "stop");
    EXPECT_EQ(api::map_stop_reason("tool_use"), "tool_calls");
    EXPECT_EQ(api::map_stop_reason("max_tokens"), "length");
    EXPECT_EQ(api::map_stop_reason("stop_sequence"), "stop_sequence");
    EXPECT_EQ(api::map_stop_reason(""), "");
}

TEST(MessageBuilder, ContentFormsAndRoles) {
    LlmMessage calls{"assistant", "", std::nullopt,
                     std::vector<api::ToolCall>{{"a", "function", {"f", "{}"}}, {"b", "function", {"g", "{}"}}}};
    EXPECT_FALSE(build_chat_message(calls, false).content.has_value());
    calls.content = "x";
    EXPECT_EQ(build_chat_message(calls, false).content, api::MessageContent{"x"});
    EXPECT_EQ(build_chat_message(calls, false).tool_calls->size(), 2u);

    LlmMessage image{"user", ""};
    image.content_parts = std::vector<api::ContentPart>{api::ContentPart::image("u", "low")};
    const auto built = build_chat_message(image, false);
    EXPECT_EQ(built.content, (api::MessageContent{std::vector<api::ContentPart>{api::ContentPart::text(""),
                                                                                api::ContentPart::image("u", "low")}}));
    image.content_parts->clear();
    EXPECT_EQ(build_chat_message(image, false).content,
              (api::MessageContent{std::vector<api::ContentPart>{api::ContentPart::text("")}}));

    for (const char* role : {"system", "user", "assistant", "tool"}) {
        const LlmMessage m{role, "t"};
        EXPECT_EQ(build_chat_message(m, true).role, std::string(role) == "system" ? "developer" : role);
        EXPECT_EQ(build_chat_message(m, false).role, role);
    }
}

}  // namespace
}  // namespace lumora::llm
