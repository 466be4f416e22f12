// send_message end to end: a chat turn against the scripted loopback model peer (both wire formats) with a tool
// hub whose tools record their calls.
#include <thread>

#include "chat/run/run_errors.h"
#include "llm/azure_llm_client.h"
#include "support/fake_clock.h"
#include "run_fixture.h"

namespace run {
namespace {

using lumora::chat::chat_message_user;
using lumora::chat::Role;
using testing_support::ScriptedResponse;

class SendMessage : public ::testing::TestWithParam<bool> {
protected:
    ScriptedModel model{GetParam()};
    RecordingHub hub;
};

TEST_P(SendMessage, PlainAnswer) {
    model.push_text("Hola, ¿en qué te ayudo?");
    auto out = run_turn(model, hub, {chat_message_user("hola")});
    ASSERT_TRUE(out.result) << out.result.error().message();
    EXPECT_EQ(out.result->message, "Hola, ¿en qué te ayudo?");
    EXPECT_EQ(out.result->finish_reason, "stop");
    ASSERT_TRUE(out.result->token_usage);
    EXPECT_EQ(out.result->token_usage->prompt_tokens, 11u);
    EXPECT_EQ(out.result->token_usage->completion_tokens, 4u);
    EXPECT_EQ(out.result->token_usage->total_tokens, 15u);
    EXPECT_EQ(out.result->text_segments, std::vector<std::string>{"Hola, ¿en qué te ayudo?"});
    EXPECT_EQ(out.result->tools_called, 0u);
    ASSERT_EQ(out.events_of<ev::StepStarted>().size(), 1u);
    ASSERT_EQ(out.events_of<ev::TextDelta>().size(), 1u);
    EXPECT_TRUE(out.events_of<ev::RunCancelled>().empty());

    // The request: the user turn, the core tools offered, the hidden tool never.
    const auto body = model.request_bodies().at(0);
    EXPECT_EQ(body["messages"].back()["content"], "hola");
    EXPECT_EQ(offered_tools(body), (std::vector<std::string>{"search_files", "read_file", "fs_write_file", "search_tools",
                                                "search_skills", "delegate_researcher", "delegate_analyst"}));
    // The system prompt was assembled from the installed prompt files.
    EXPECT_FALSE(model.request_bodies().at(0).dump().find("search_skills") == std::string::npos);
}

TEST_P(SendMessage, ToolRound) {
    hub.answer("search_files", R"({"results":[{"path":"/docs/informe.pdf"}]})");
    model.push_tool_call("call_1", "search_files", R"({"query":"informe"})", "Busco. ");
    model.push_text("Encontré el informe.");
    auto out = run_turn(model, hub, {chat_message_user("busca el informe")});
    ASSERT_TRUE(out.result) << out.result.error().message();
    EXPECT_EQ(out.result->message, "Busco. Encontré el informe.");
    EXPECT_EQ(out.result->text_segments, (std::vector<std::string>{"Busco. ", "Encontré el informe."}));
    EXPECT_EQ(out.result->finish_reason, "stop");

    const auto calls = hub.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "search_files");
    EXPECT_EQ(calls[0].arguments, (core::Json{{"query", "informe"}}));

    ASSERT_EQ(out.result->tool_history.size(), 1u);
    EXPECT_EQ(out.result->tools_called, 1u);
    const auto& record = out.result->tool_history[0];
    EXPECT_EQ(record.id, "call_1");
    EXPECT_EQ(record.name, "search_files");
    EXPECT_EQ(record.arguments, R"({"query":"informe"})");
    EXPECT_EQ(record.result, R"({"results":[{"path":"/docs/informe.pdf"}]})");

    const auto started = out.events_of<ev::ToolStarted>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].name, "search_files");
    EXPECT_EQ(started[0].arguments, R"({"query":"informe"})");
    EXPECT_EQ(started[0].iteration, 0u);
    const auto completed = out.events_of<ev::ToolCompleted>();
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].name, "search_files");
    ASSERT_TRUE(completed[0].result_preview);
    EXPECT_TRUE(completed[0].elapsed_ms);
    EXPECT_EQ(out.events_of<ev::StepStarted>().size(), 2u);

    // The second request carries the tool's result back to the model.
    const auto second = model.request_bodies().at(1).dump();
    EXPECT_NE(second.find("informe.pdf"), std::string::npos);
}

TEST_P(SendMessage, CancelMidStream) {
    using namespace testing_support;
    if (model.anthropic())
        model.push(ScriptedResponse::sse({anthropic_message_start_block(3) + anthropic_text_block(0, "Primera parte"),
                                          anthropic_text_block(0, " nunca")},
                                         std::chrono::milliseconds(3000)));
    else
        model.push(ScriptedResponse::sse({chat_text_block("Primera parte"), chat_text_block(" nunca")},
                                         std::chrono::milliseconds(3000)));
    auto channel = lumora::chat::chat_stream_channel();
    core::CancellationToken token;
    ChatConfig config = lumora::chat::chat_config_with_cancel_token({}, token);
    config = lumora::chat::chat_config_with_stream_tx(std::move(config), channel.sender);
    std::optional<core::Result<lumora::chat::ChatResponse>> result;
    std::thread runner([&] {
        result = lumora::chat::send_message(std::move(config), {chat_message_user("cuenta")}, "model-x",
                                            model.client(), hub.servers(), test_environment());
    });
    // Cancel once the first text has arrived.
    std::vector<ChatStreamEvent> events;
    for (;;) {
        auto event = channel.receiver.recv(core::CancellationToken::never());
        ASSERT_TRUE(event);
        events.push_back(*event);
        if (std::holds_alternative<ev::TextDelta>(*event)) break;
    }
    token.cancel();
    runner.join();
    channel.sender.close();
    for (auto& e : drain_events(channel.receiver)) events.push_back(std::move(e));
    ASSERT_TRUE(result && *result) << (*result).error().message();
    EXPECT_EQ((*result)->finish_reason, "cancelled");
    EXPECT_EQ((*result)->message, "Primera parte");
    std::size_t cancelled = 0;
    for (const auto& e : events) cancelled += std::holds_alternative<ev::RunCancelled>(e);
    EXPECT_EQ(cancelled, 1u);
    EXPECT_TRUE(chat_run_logged("WARN", "run cancelled by caller"));
}

TEST_P(SendMessage, FailingModelGivesTheUsersSentence) {
    struct Case {
        int status;
        std::string body;
        std::string expected_start;
    };
    const std::vector<Case> cases = {
        // Each failure class has its sentence, without the service's words.
        {401, R"({"error":{"message":"bad key"}})", "El servicio del modelo rechazó la sesión o la clave de acceso."},
        {403, R"({"error":{"message":"forbidden"}})", "El servicio del modelo no permite usar este modelo"},
        {404, R"({"error":{"message":"no such model"}})", "El servicio del modelo no encontró el modelo"},
        {500, R"({"error":{"message":"boom"}})", "El servicio del modelo no está disponible en este momento."},
        // Otherwise only the service's own message joins the sentence; the status line, the address and the body
        // stay in the log.
        {400, R"({"error":{"message":"bad request","type":"invalid"}})", "Error al procesar la respuesta del modelo: bad request"},
    };
    for (const auto& c : cases) {
        ScriptedModel failing(GetParam());
        failing.push(ScriptedResponse::json(c.body, c.status));
        auto out = run_turn(failing, hub, {chat_message_user("hola")});
        ASSERT_FALSE(out.result) << c.status;
        EXPECT_TRUE(out.result.error().message().starts_with(c.expected_start))
            << c.status << ": " << out.result.error().message();
    }
    EXPECT_TRUE(chat_run_logged("ERROR", "stream error: model error: API error (400 Bad Request)") ||
                chat_run_logged("ERROR", "run failed: model error: API error (400 Bad Request)"));
    // A 500 is transient: every attempt of the retry budget went out.
    ScriptedModel failing(GetParam());
    failing.push(ScriptedResponse::json("{}", 500));
    (void)run_turn(failing, hub, {chat_message_user("hola")});
    EXPECT_EQ(failing.requests().size(), 4u);
}

TEST_P(SendMessage, TransientErrorIsRetried) {
    model.push(ScriptedResponse::json(R"({"error":{"message":"overloaded"}})", 503));
    model.push_text("Ya respondo.");
    auto out = run_turn(model, hub, {chat_message_user("hola")});
    ASSERT_TRUE(out.result) << out.result.error().message();
    EXPECT_EQ(out.result->message, "Ya respondo.");
    EXPECT_EQ(model.requests().size(), 2u);
}

// A 429 with Retry-After: the page hears the wait before the back-off starts, and the retried attempt answers.
TEST_P(SendMessage, AThrottledAttemptTellsTheWaitThenRetries) {
    testing_support::FakeClock clock;
    auto env = test_environment();
    env.runtime.clock = &clock;
    model.push(ScriptedResponse::json(R"({"error":{"message":"slow down"}})", 429).with_header("Retry-After", "20"));
    model.push_text("Ya respondo.");
    auto channel = lumora::chat::chat_stream_channel();
    auto config = lumora::chat::chat_config_with_stream_tx({}, std::move(channel.sender));
    std::optional<core::Result<lumora::chat::ChatResponse>> result;
    std::thread runner([&] {
        result = lumora::chat::send_message(std::move(config), {chat_message_user("hola")}, "model-x", model.client(),
                                            hub.servers(), env);
    });
    std::vector<std::uint64_t> waits;
    for (;;) {
        auto event = channel.receiver.recv(core::CancellationToken::never());
        if (!event) break;
        if (const auto* wait = std::get_if<ev::ModelWaiting>(&*event)) {
            waits.push_back(wait->seconds);
            ASSERT_TRUE(clock.wait_for_sleepers(1));
            clock.advance(std::chrono::seconds(20));
        }
    }
    runner.join();
    ASSERT_TRUE(*result) << result->error().message();
    EXPECT_EQ((*result)->message, "Ya respondo.");
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{20}));
    EXPECT_EQ(model.requests().size(), 2u);
}

// A model service that refuses the connection: the user reads that it could not be reached, and where.
TEST(SendMessageOutOfReach, ARefusedConnectionSaysTheServiceCouldNotBeReachedAndWhere) {
    std::string origin;
    {
        testing_support::ModelPeer gone;
        origin = gone.url();
    }  // its port now refuses connections
    auto api = std::make_shared<const lumora::llm::ChatCompletionsApi>(
        origin + "/v1", lumora::llm::ChatAuth{lumora::llm::ChatAuth::Bearer{"test-key"}}, std::nullopt);
    auto client = std::make_shared<lumora::llm::AzureLlmClient>(std::move(api), "gpt-test");
    RecordingHub hub;
    auto channel = lumora::chat::chat_stream_channel();
    auto config = lumora::chat::chat_config_with_stream_tx({}, std::move(channel.sender));
    auto result = lumora::chat::send_message(std::move(config), {chat_message_user("hola")}, "model-x", client,
                                             hub.servers(), test_environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "No se pudo contactar con el servicio del modelo en " + origin +
                                            ". Comprueba que está en marcha y que la dirección es correcta.");
}

TEST_P(SendMessage, ReplaysStoredToolCalls) {
    model.push_text("Sigue ahí.");
    const std::string metadata =
        R"({"tool_calls":[{"id":"call_0","name":"read_file","arguments":"{\"path\":\"/a.txt\"}","result":"contenido A"}]})";
    std::vector<ChatMessage> messages = {
        ChatMessage{"lee a.txt", {}, std::nullopt, Role::User},
        ChatMessage{"Leído.", {}, metadata, Role::Assistant},
        chat_message_user("¿y ahora?"),
    };
    auto out = run_turn(model, hub, std::move(messages));
    ASSERT_TRUE(out.result) << out.result.error().message();
    const auto body = model.request_bodies().at(0).dump();
    EXPECT_NE(body.find("contenido A"), std::string::npos);
    EXPECT_NE(body.find("call_0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Wire, SendMessage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "anthropic" : "chat_completions"; });

TEST(SendMessageChecks, TurnIsCheckedFirst) {
    ScriptedModel model(false);
    RecordingHub hub;
    auto empty = run_turn(model, hub, {});
    EXPECT_EQ(empty.result.error().message(), "empty message list");
    auto last = run_turn(model, hub, {ChatMessage{"x", {}, std::nullopt, Role::Assistant}});
    EXPECT_EQ(last.result.error().message(),
              "chat_orvane expects the last message to be the current user turn, got Assistant");
    auto no_sender = lumora::chat::send_message({}, {chat_message_user("x")}, "m", model.client(), hub.servers());
    EXPECT_EQ(no_sender.error().message(), "ChatConfig.stream_tx is required for chat_orvane");
    EXPECT_TRUE(model.requests().empty());
}

}  // namespace
}  // namespace run
