// send_chat end to end through the IPC core against the scripted loopback model peer: the status stages, the
// stream events in order, the stored turns, the final event and the returned ChatResponse; cancelling mid-stream;
// an approval round; two threads streaming at once; failures.
#include <atomic>
#include <future>
#include <tuple>
#include <thread>

#include "chat/commands/chat_turn.h"
#include "chat/commands/thread_commands.h"
#include "store/chat_store.h"
#include "core/json/writer.h"
#include "chat/run_fixture.h"
#include "chat_fixture.h"

namespace commands_test {
namespace {

using testing_support::RecordedEvent;

// Adds the scripted model and a recording tool hub to the command fixture. A test queues the
// peer's answers first, sends a message, then compares the three places a turn shows up in: the
// events in the sink, the reply, and the stored rows.
class ChatSendTest : public ChatCommandsFixture {
protected:
    ChatSendTest() {
        model.replace(scripted.client());
        services.tool_hub = hub.servers();
        services.executor = &pool;
        services.run = run::test_environment();
        // A send to a missing thread is refused, so both threads must exist before a turn; the
        // second one serves the tests that need two conversations.
        add_thread(1, "uno", 1, 1);
        add_thread(2, "dos", 1, 1);
    }

    // Starts an invocation and returns the future of its reply.
    std::future<IpcReply> start(const std::string& name, const core::Json& args) {
        // The promise is shared with the callback, because the reply can arrive after this
        // function has returned.
        auto promise = std::make_shared<std::promise<IpcReply>>();
        auto answer = promise->get_future();
        lumora::host::IpcRequest request{name, args.dump(), kKey, "main", kOrigin};
        // The return value tells only that the request was taken; the outcome of the command comes
        // through the callback. That lets the test thread cancel or approve while the turn runs.
        EXPECT_TRUE(core.invoke(request, [promise](IpcReply reply) { promise->set_value(std::move(reply)); }));
        return answer;
    }
    // Waits at most 20 seconds, so a stuck turn becomes a failed test and not a hang. get()
    // empties the future, so each reply can be waited for once.
    static IpcReply wait(std::future<IpcReply>& reply) {
        if (reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return IpcReply::failure("no answer");
        }
        return reply.get();
    }
    // Lists the event names of one thread in the order they were emitted. The chat-status events
    // carry no threadId, so they never show up in these lists.
    std::vector<std::string> names_for(std::int64_t thread) {
        std::vector<std::string> out;
        for (const auto& event : sink.events())
            if (event.payload.is_object() && event.payload.value("threadId", core::Json()) == thread)
                out.push_back(event.name);
        return out;
    }
    // Reads the thread through the command the page uses; metadata therefore arrives as JSON text
    // inside a string and needs a second parse.
    core::Json rows(std::int64_t thread) { return value("get_thread_messages", {{"threadId", thread}}); }

    run::ScriptedModel scripted{false};
    run::RecordingHub hub;
};

// Joins names with a space after each one, so expected strings end in a space.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += name + " ";
    return out;
}

TEST_F(ChatSendTest, AnswerStreamsInOrderIsStoredAndReturned) {
    scripted.push_text("Hola, ¿qué tal?");
    // The spaces around the message are there to be trimmed: the stored question below is "hola".
    core::Json response = value("send_chat", {{"threadId", 1}, {"message", "  hola "}});
    EXPECT_EQ(response["message"], "Hola, ¿qué tal?");
    EXPECT_EQ(response["citations"], core::Json::array());
    EXPECT_EQ(response["finish_reason"], "stop");

    const auto all = sink.events();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0].name, "chat-status");
    EXPECT_EQ(all[0].payload.dump(), R"({"message":"Preparando...","stage":"preparing"})");
    EXPECT_EQ(all[1].payload.dump(), R"({"message":"Generando respuesta...","stage":"generating"})");
    EXPECT_EQ(all.back().name, "chat-stream-complete");
    // The filter by thread skips the two chat-status events checked above, so the step comes first
    // here although it is not the first event overall.
    EXPECT_EQ(joined(names_for(1)), "chat-stream-step chat-stream-chunk chat-stream-complete ");
    EXPECT_EQ(sink.named("chat-stream-chunk")[0].payload.dump(), R"({"content":"Hola, ¿qué tal?","threadId":1})");

    const core::Json complete = all.back().payload;
    EXPECT_EQ(complete["fullContent"], "Hola, ¿qué tal?");
    EXPECT_EQ(complete["status"], nullptr);
    // The total is the sum of the two counts, 11 + 4 = 15.
    EXPECT_EQ(complete["token_usage"].dump(), R"({"completion_tokens":4,"prompt_tokens":11,"total_tokens":15})");
    std::vector<std::string> keys;
    for (auto it = complete.begin(); it != complete.end(); ++it) keys.push_back(it.key());
    // This compares the full set of keys, so adding or dropping a field of the final event fails
    // here as well as renaming one.
    EXPECT_EQ(keys, (std::vector<std::string>{"citations", "context_size_tokens", "elapsed_ms", "finish_reason",
                                              "fullContent", "parts", "reasoning_content", "status", "threadId",
                                              "token_usage", "tool_calls"}));

    core::Json stored = rows(1);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["role"], "user");
    EXPECT_EQ(stored[0]["content"], "hola");
    // A question without attachments or context items stores no metadata at all, not an empty
    // object.
    EXPECT_EQ(stored[0]["metadata"], nullptr);
    EXPECT_EQ(stored[1]["role"], "assistant");
    core::Json metadata = core::Json::parse(stored[1]["metadata"].get<std::string>());
    EXPECT_EQ(metadata["parts"].dump(), R"([{"text":"Hola, ¿qué tal?","type":"text"}])");
    EXPECT_EQ(metadata["token_usage"]["reasoning_tokens"], nullptr);
}

TEST_F(ChatSendTest, VoiceRulesStyleAndPinnedContextReachTheModel) {
    // Activates the first configured style, so the system prompt has both the voice rules and a
    // style to carry.
    config.ai_styles.active_style_id = config.ai_styles.styles.front().id;
    const std::string style = config.ai_styles.styles.front().instructions;
    run("INSERT INTO files (id, name, path) VALUES (12, 'informe.docx', '/docs/informe.docx')");
    scripted.push_text("Entendido.");
    value("send_chat", {{"threadId", 1},
                        {"message", "resume"},
                        {"pinnedContext", "### FILE [ID:12]: informe.docx\nTexto del informe"},
                        {"voiceMode", true},
                        {"generationConfig", {{"temperature", 5}}}});
    const auto bodies = scripted.request_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const nlohmann::json& request = bodies[0];
    // The requested temperature of 5 is brought down to 2 before it reaches the model.
    EXPECT_FLOAT_EQ(request["temperature"].get<float>(), 2.0f);
    const std::string system = request["messages"][0]["content"].dump();
    EXPECT_NE(system.find("Estás en modo de voz."), std::string::npos);
    // Both sides are in dumped form, so line breaks and quotes are escaped alike and can match.
    // The substring starts at 1 to leave out the opening quote that dump adds.
    EXPECT_NE(system.find(nlohmann::json(std::string(lumora::chat::kVoiceModeInstruction) + "\n" + style).dump().substr(1, 40)),
              std::string::npos);
    std::string all;
    for (const auto& message : request["messages"]) all += message.dump();
    // The pinned block is looked up by its first occurrence and the question by its last, so the
    // check holds only if the context precedes the user's message in the request.
    const auto pinned = all.find("CONTEXTO EXPLÍCITO DEL USUARIO");
    const auto user = all.rfind("resume");
    ASSERT_NE(pinned, std::string::npos);
    EXPECT_LT(pinned, user);
    EXPECT_NE(all.find("informe.docx"), std::string::npos);
}

TEST_F(ChatSendTest, ArgumentsAndEmptyMessagesAreRefusedBeforeTheTurn) {
    // A message of nothing but white space counts as empty, and it is refused before the first
    // status event.
    EXPECT_EQ(error("send_chat", {{"threadId", 1}, {"message", " \n "}}), "El mensaje no puede estar vacío");
    EXPECT_TRUE(sink.events().empty());
    // The thread id must be a JSON integer: the string "7" and the float 7.0 are both refused.
    // Searching backwards from position 0 tests for a prefix, so the rest of the sentence is left
    // open.
    for (const core::Json& bad : {core::Json("7"), core::Json(7.0)})
        EXPECT_EQ(error("send_chat", {{"threadId", bad}, {"message", "x"}}).rfind("invalid args `threadId`", 0), 0u);
    EXPECT_EQ(error("send_chat", {{"threadId", 1}, {"message", "x"}, {"voiceMode", "true"}})
                  .rfind("invalid args `voiceMode`", 0),
              0u);
    // Two arguments are wrong here and the error names message, so message is checked before
    // voiceMode.
    EXPECT_EQ(error("send_chat", {{"threadId", 1}, {"message", 3}, {"voiceMode", "true"}})
                  .rfind("invalid args `message`", 0),
              0u);
    // One number among the paths is enough to refuse the whole list.
    EXPECT_EQ(error("send_chat", {{"threadId", 1}, {"message", "x"}, {"attachedFiles", {"a", 1}}})
                  .rfind("invalid args `attachedFiles`", 0),
              0u);
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(ChatSendTest, UserMetadataKeepsContextItemsSortedAndTypesAttachments) {
    scripted.push_text("ok");
    value("send_chat", {{"threadId", 1},
                        {"message", "mira"},
                        {"attachedFiles", {"/tmp/FOTO.JPG", "/tmp/informe.docx"}},
                        {"contextItemsMeta", core::Json::array({{{"type", "file"}, {"title", "a"}}, "texto", nullptr})},
                        {"generationConfig", core::Json::array()},
                        {"voiceMode", nullptr}});
    // The extension is matched without regard to case, so FOTO.JPG is an image. Context items keep
    // their order and may be of any JSON type; only the keys inside an object are sorted, so title
    // moves ahead of type.
    EXPECT_EQ(rows(1)[0]["metadata"],
              R"({"attachments":[{"name":"FOTO.JPG","path":"/tmp/FOTO.JPG","type":"image"},)"
              R"({"name":"informe.docx","path":"/tmp/informe.docx","type":"document"}],)"
              R"("context_items":[{"title":"a","type":"file"},"texto",null]})");
}

TEST_F(ChatSendTest, CancelMidStreamEndsAsCancelledWithThePartialAnswer) {
    using namespace testing_support;
    // The 300 ms spacing leaves text still to come when the first chunk is seen, so the cancel
    // lands in the middle of the answer.
    scripted.push(ScriptedResponse::sse({chat_text_block("Primera parte. "), chat_text_block("Segunda. "),
                                         chat_text_block("Tercera. "), chat_text_block("Cuarta. "),
                                         chat_finish_block("stop"), chat_done_block()},
                                        std::chrono::milliseconds(300)));
    auto reply = start("send_chat", {{"threadId", 1}, {"message", "cuéntame"}});
    ASSERT_TRUE(sink.wait_for("chat-stream-chunk", 1, std::chrono::seconds(10)));
    EXPECT_TRUE(value("cancel_chat", {{"threadId", 1}}).is_null());
    IpcReply answer = wait(reply);
    // A cancelled turn is a successful reply; only finish_reason and the name of the last event
    // tell it from a finished one.
    ASSERT_TRUE(answer.ok) << answer.error;
    core::Json response = core::Json::parse(answer.value);
    EXPECT_EQ(response["finish_reason"], "cancelled");
    EXPECT_EQ(sink.events().back().name, "chat-stream-cancelled");
    EXPECT_TRUE(sink.named("chat-stream-complete").empty());
    // The turn must have left the registry by the time it replies, or the next send on this thread
    // would be refused as busy.
    EXPECT_FALSE(services.cancellations->contains(1));
    core::Json stored = rows(1);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["content"], "cuéntame");
    EXPECT_EQ(core::Json::parse(stored[1]["metadata"].get<std::string>())["status"], "cancelled");
    // Only the start of the text is fixed, because further chunks may get in before the cancel
    // takes effect.
    EXPECT_TRUE(stored[1]["content"].get<std::string>().rfind("Primera parte.", 0) == 0);
}

TEST_F(ChatSendTest, ApprovalRoundThroughRespondToToolApproval) {
    // The turn makes two model requests: the first is answered with the tool call, the second,
    // made after the tool has run, with the text.
    scripted.push_tool_call("call-1", "fs_write_file", R"({"path":"/tmp/x.txt","content":"hola"})");
    scripted.push_text("Archivo escrito.");
    auto reply = start("send_chat", {{"threadId", 2}, {"message", "escribe el archivo"}});
    // The turn stands still until the approval is answered, so it runs behind a future while this
    // thread reads the approval id from the event and replies.
    ASSERT_TRUE(sink.wait_for("chat-tool-approval-request", 1, std::chrono::seconds(10)));
    const core::Json request = sink.named("chat-tool-approval-request")[0].payload;
    EXPECT_EQ(request["toolName"], "fs_write_file");
    EXPECT_EQ(request["threadId"], 2);
    EXPECT_TRUE(value("respond_to_tool_approval",
                      {{"approvalId", request["approvalId"]}, {"decision", "allow_once"}})
                    .is_null());
    IpcReply answer = wait(reply);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(core::Json::parse(answer.value)["message"], "Archivo escrito.");
    ASSERT_EQ(hub.calls().size(), 1u);
    EXPECT_EQ(hub.calls()[0].name, "fs_write_file");
    // The tool's start is announced before the user is asked, and its completion comes after the
    // answer. The second step event belongs to the model request that follows the tool result.
    EXPECT_EQ(joined(names_for(2)),
              "chat-stream-step mcp-tool-start chat-tool-approval-request mcp-tool-complete chat-stream-step "
              "chat-stream-chunk chat-stream-complete ");
    const core::Json complete = sink.named("chat-stream-complete")[0].payload;
    ASSERT_EQ(complete["tool_calls"].size(), 1u);
    const core::Json entry = complete["tool_calls"][0];
    EXPECT_EQ(entry["name"], "fs_write_file");
    EXPECT_EQ(entry["stage"], "complete");
    EXPECT_EQ(entry["iteration"], 0);
    EXPECT_TRUE(entry.contains("elapsed_ms"));
    EXPECT_TRUE(entry.contains("result_text"));
    EXPECT_EQ(complete["parts"][0]["type"], "tool-call");
    // The step-start closes iteration 0, so the parts run tool call, step-start 0, then the text
    // of the next step.
    EXPECT_EQ(complete["parts"][1].dump(), R"({"iteration":0,"type":"step-start"})");
}

// The user's answer stays with the call it answered, in the stored answer and in its end-of-turn payload, so the
// row keeps its "Rechazado" or "Permitido (turno)" badge when the thread is opened again.
TEST_F(ChatSendTest, TheApprovalDecisionIsKeptWithTheStoredCall) {
    const std::int64_t thread = 2;
    const std::vector<std::string> decisions = {"reject", "allow_turn"};
    for (const auto& decision : decisions) {  // the peer answers in order: each turn's call, then its text
        scripted.push_tool_call("call-" + decision, "fs_write_file", R"({"path":"/tmp/x.txt","content":"hola"})");
        scripted.push_text("Listo.");
    }
    std::size_t round = 0;
    for (const auto& decision : decisions) {
        auto reply = start("send_chat", {{"threadId", thread}, {"message", "escribe el archivo"}});
        // The sink keeps the events of the whole test, so the second turn waits for two requests
        // and reads the one at index 1. Waiting for one again would return at once with the
        // request already answered.
        ASSERT_TRUE(sink.wait_for("chat-tool-approval-request", round + 1, std::chrono::seconds(10)));
        const core::Json request = sink.named("chat-tool-approval-request")[round].payload;
        EXPECT_TRUE(value("respond_to_tool_approval", {{"approvalId", request["approvalId"]}, {"decision", decision}})
                        .is_null());
        IpcReply answer = wait(reply);
        ASSERT_TRUE(answer.ok) << answer.error;

        const core::Json complete = sink.named("chat-stream-complete")[round].payload;
        ++round;
        ASSERT_EQ(complete["tool_calls"].size(), 1u) << decision;
        // The same decision has two spellings: approval_decision in the tool_calls entries and
        // approvalDecision in the parts. Both are checked in the event and again in the stored
        // row.
        EXPECT_EQ(complete["tool_calls"][0]["approval_decision"], decision);
        EXPECT_EQ(complete["parts"][0]["approvalDecision"], decision);
        const core::Json stored = rows(thread);
        // Both turns use one thread, so the last row is the answer of the turn that has just
        // ended.
        const core::Json metadata = core::Json::parse(stored.back()["metadata"].get<std::string>());
        EXPECT_EQ(metadata["tool_calls"][0]["approval_decision"], decision);
        EXPECT_EQ(metadata["parts"][0]["approvalDecision"], decision);
    }
    // Each decision is read once, by the turn that asked.
    EXPECT_EQ(services.approvals->pending_count(), 0u);
}

// A tool result that is not valid UTF-8 (a binary file read by a tool) must not cost the stored answer: the
// metadata document is written the way the window events are, so a reload shows the same parts.
TEST_F(ChatSendTest, ToolResultWithInvalidUtf8IsStoredAsTheWindowSawIt) {
    // The two bytes ff and fe can never occur in UTF-8. Each is replaced by its own U+FFFD,
    // written ef bf bd, which is why the stored text below has two of them in a row.
    hub.answer("search_files", std::string("cabecera \xff\xfe fin"));
    scripted.push_tool_call("call-1", "search_files", R"({"query":"x"})");
    scripted.push_text("Listo.");
    // Nobody answers an approval in this test, so search_files has to run without asking; a turn
    // waiting for the user would run into the time limit of wait.
    auto reply = start("send_chat", {{"threadId", 1}, {"message", "busca"}});
    IpcReply answer = wait(reply);
    ASSERT_TRUE(answer.ok) << answer.error;
    ASSERT_EQ(sink.named("chat-stream-complete").size(), 1u);
    const core::Json complete = sink.named("chat-stream-complete")[0].payload;
    core::Json stored = rows(1);
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_TRUE(stored[1]["metadata"].is_string());
    const core::Json metadata = core::Json::parse(stored[1]["metadata"].get<std::string>());
    // The event's parts go through the same writer and back before the comparison, so both sides
    // have had their bad bytes replaced.
    EXPECT_EQ(metadata["parts"].dump(), core::Json::parse(core::json::write_sorted(complete["parts"])).dump());
    EXPECT_EQ(metadata["tool_calls"][0]["result_text"], "cabecera \xef\xbf\xbd\xef\xbf\xbd fin");
}

TEST_F(ChatSendTest, TwoThreadsStreamAtOnceWithoutMixingTheirEvents) {
    using namespace testing_support;
    // Each answer repeats a single word three times, so one foreign chunk in a thread's stream
    // would show up in its text.
    for (const char* text : {"alfa ", "beta "})
        scripted.push(ScriptedResponse::sse({chat_text_block(text), chat_text_block(text), chat_text_block(text),
                                             chat_finish_block("stop"), chat_done_block()},
                                            std::chrono::milliseconds(50)));
    auto first = start("send_chat", {{"threadId", 1}, {"message", "uno"}});
    auto second = start("send_chat", {{"threadId", 2}, {"message", "dos"}});
    ASSERT_TRUE(wait(first).ok);
    ASSERT_TRUE(wait(second).ok);
    for (std::int64_t thread : {1, 2}) {
        std::string streamed;
        for (const auto& chunk : sink.named("chat-stream-chunk"))
            if (chunk.payload["threadId"] == thread) streamed += chunk.payload["content"].get<std::string>();
        const core::Json stored = rows(thread);
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[1]["content"], streamed);
        // Both turns start at once and either may reach the peer first, so which thread gets which
        // answer is open. What counts is that the text is all alfa or all beta.
        EXPECT_TRUE(streamed == "alfa alfa alfa " || streamed == "beta beta beta ") << streamed;
        EXPECT_EQ(names_for(thread).back(), "chat-stream-complete");
    }
}

// A slow answer on thread 1, cut in four chunks.
void push_slow_answer(run::ScriptedModel& scripted) {
    using namespace testing_support;
    // The 300 ms spacing gives a test time to act between the first chunk and the end of the
    // answer.
    scripted.push(ScriptedResponse::sse({chat_text_block("Uno. "), chat_text_block("Dos. "), chat_text_block("Tres. "),
                                         chat_text_block("Cuatro. "), chat_finish_block("stop"), chat_done_block()},
                                        std::chrono::milliseconds(300)));
}

TEST_F(ChatSendTest, TheQuestionIsStoredBeforeTheAnswerStreams) {
    push_slow_answer(scripted);
    auto reply = start("send_chat", {{"threadId", 1}, {"message", "pregunta"}});
    // The first chunk marks a moment at which the question must already be stored while the answer
    // is still unfinished.
    ASSERT_TRUE(sink.wait_for("chat-stream-chunk", 1, std::chrono::seconds(10)));
    // A process killed now would keep the question.
    core::Json stored = rows(1);
    // With EXPECT and the guard below, a wrong count still lets the test go on to wait for the
    // turn; leaving here would tear down the fixture while the turn uses it.
    EXPECT_EQ(stored.size(), 1u);
    if (!stored.empty()) {
        EXPECT_EQ(stored[0]["role"], "user");
        EXPECT_EQ(stored[0]["content"], "pregunta");
    }
    ASSERT_TRUE(wait(reply).ok);
    stored = rows(1);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["content"], "pregunta");
    EXPECT_EQ(stored[1]["role"], "assistant");
}

TEST_F(ChatSendTest, AThreadThatDoesNotExistIsRefused) {
    // This answer is queued but must stay unused: the checks below find no request at the peer, no
    // event and no stored row.
    scripted.push_text("nunca");
    EXPECT_EQ(error("send_chat", {{"threadId", 99}, {"message", "hola"}}),
              "La conversación no existe. Puede que se haya eliminado.");
    EXPECT_TRUE(sink.events().empty());
    EXPECT_TRUE(scripted.requests().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM chat_messages"), 0);
}

TEST_F(ChatSendTest, ASecondSendWhileATurnRunsOnTheThreadIsRefused) {
    push_slow_answer(scripted);
    auto first = start("send_chat", {{"threadId", 1}, {"message", "primera"}});
    ASSERT_TRUE(sink.wait_for("chat-stream-chunk", 1, std::chrono::seconds(10)));
    // The refusal comes back while the first turn is still streaming, and its message is not
    // stored: the thread ends up with "primera" and its answer only.
    EXPECT_EQ(error("send_chat", {{"threadId", 1}, {"message", "segunda"}}),
              "Ya se está generando una respuesta en esta conversación. Espera a que termine o detenla antes de "
              "enviar otro mensaje.");
    // Cancelling twice stops the one turn; the thread is free once that turn has ended.
    EXPECT_TRUE(value("cancel_chat", {{"threadId", 1}}).is_null());
    EXPECT_TRUE(value("cancel_chat", {{"threadId", 1}}).is_null());
    // The reply is the sign that the turn has ended. Sending "tercera" before it could still meet
    // the busy refusal.
    ASSERT_TRUE(wait(first).ok);
    core::Json stored = rows(1);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["content"], "primera");
    EXPECT_EQ(stored[1]["role"], "assistant");

    // The peer repeats its last answer.
    EXPECT_EQ(value("send_chat", {{"threadId", 1}, {"message", "tercera"}})["message"], "Uno. Dos. Tres. Cuatro. ");
    // Two rows from the cancelled turn and two from this one.
    EXPECT_EQ(rows(1).size(), 4u);
}

// The page sends the next question as soon as it hears that the answer is complete: the thread is free by then.
TEST_F(ChatSendTest, TheThreadIsFreeWhenThePageHearsTheAnswerIsComplete) {
    // Stands between the turn and the recording sink. When the completion event passes, it notes
    // whether thread 1 is still registered as running, then forwards the event. The flag starts at
    // -1, so an event that never came cannot be mistaken for a free thread, and it is atomic
    // because emit may run on another thread.
    struct ThreadStateAtTheEnd final : core::EventSink {
        core::EventSink* inner = nullptr;
        std::shared_ptr<lumora::chat::ChatCancellationRegistry> turns;
        std::atomic<int> busy{-1};
        void emit(std::string_view event, const core::Json& payload) override {
            if (event == "chat-stream-complete") busy = turns->contains(1) ? 1 : 0;
            inner->emit(event, payload);
        }
    } watcher;
    // The registry is set before the send, so the turn and the watcher look at the same object;
    // with two registries the watcher would find the thread free whatever the turn did.
    services.cancellations = std::make_shared<lumora::chat::ChatCancellationRegistry>();
    watcher.inner = &sink;
    watcher.turns = services.cancellations;
    services.events = &watcher;
    scripted.push_text("Listo.");
    EXPECT_EQ(value("send_chat", {{"threadId", 1}, {"message", "hola"}})["message"], "Listo.");
    EXPECT_EQ(watcher.busy.load(), 0) << "the thread was still taken when the page heard of the complete answer";
}

TEST_F(ChatSendTest, CancelWhileAnApprovalWaitsKeepsTheToolCallAsACancelledAnswer) {
    scripted.push_tool_call("call-1", "fs_write_file", R"({"path":"/tmp/x.txt","content":"hola"})");
    auto reply = start("send_chat", {{"threadId", 2}, {"message", "escribe el archivo"}});
    ASSERT_TRUE(sink.wait_for("chat-tool-approval-request", 1, std::chrono::seconds(10)));
    // The turn is blocked on the user's decision here, so the cancel has to end that wait too;
    // otherwise no reply would come within the time limit.
    EXPECT_TRUE(value("cancel_chat", {{"threadId", 2}}).is_null());
    IpcReply answer = wait(reply);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(core::Json::parse(answer.value)["finish_reason"], "cancelled");
    // The tool was never approved, so it must not have run, although its call is kept in the
    // answer.
    EXPECT_TRUE(hub.calls().empty());

    const core::Json stored = rows(2);
    // An answer row exists although no text was streamed, because the tool call is worth keeping.
    // A turn stopped with neither text nor call stores none, as
    // AStopBeforeAnyTextIsNotMarkedAsACrashAtTheNextStart shows.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["content"], "escribe el archivo");
    ASSERT_EQ(stored[1]["role"], "assistant");
    const core::Json metadata = core::Json::parse(stored[1]["metadata"].get<std::string>());
    EXPECT_EQ(metadata["status"], "cancelled");
    ASSERT_EQ(metadata["tool_calls"].size(), 1u) << metadata.dump();
    EXPECT_EQ(metadata["tool_calls"][0]["name"], "fs_write_file");
    const RecordedEvent cancelled = sink.events().back();
    EXPECT_EQ(cancelled.name, "chat-stream-cancelled");
    EXPECT_EQ(cancelled.payload["tool_calls"].size(), 1u);
}

// fs_edit_file is on the confirm list but this hub has no such tool: the call fails without asking the user.
TEST_F(ChatSendTest, AnUnregisteredToolFailsWithoutAnApproval) {
    scripted.push_tool_call("call-1", "fs_edit_file", R"({"path":"/tmp/x.txt","old_text":"a","new_text":"b"})");
    scripted.push_text("No pude editarlo.");
    auto reply = start("send_chat", {{"threadId", 1}, {"message", "edita el archivo"}});
    // Polls for the reply and for an approval request at once. If the user were asked by mistake,
    // the turn would wait for a decision, so the loop records the failure and rejects the call to
    // let the turn end.
    while (reply.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (sink.named("chat-tool-approval-request").empty()) continue;
        ADD_FAILURE() << "the user was asked to approve a tool that does not exist";
        value("respond_to_tool_approval",
              {{"approvalId", sink.named("chat-tool-approval-request")[0].payload["approvalId"]},
               {"decision", "reject"}});
        break;
    }
    IpcReply answer = wait(reply);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(sink.named("chat-tool-approval-request").empty());
    const auto failed = sink.named("mcp-tool-error");
    ASSERT_EQ(failed.size(), 1u);
    // The error event carries the reason, so the failure can be told from a tool that ran and
    // failed.
    EXPECT_NE(failed[0].payload.dump().find("Tool 'fs_edit_file' not found"), std::string::npos)
        << failed[0].payload.dump();
}

// A history over the compaction threshold whose summary fails: the failure is logged, the turn goes on, and the
// next turn does not ask for a summary again while the history has barely grown.
TEST_F(ChatSendTest, AFailedHistorySummaryIsLoggedAndNotRetriedOnTheNextTurn) {
    // Six messages of 120 characters, user and assistant in turn, make 720 characters of history
    // against a context window of 40, far enough over to call for a summary.
    for (int i = 0; i < 6; ++i)
        add_message(1, i % 2 == 0 ? "user" : "assistant", std::string(120, static_cast<char>('a' + i)), 10 + i);
    // The order matters: the summary is requested first and gets the 400, then the turn's own
    // request gets "uno".
    scripted.push(testing_support::ScriptedResponse::json(R"({"error":{"message":"summary refused"}})", 400));
    scripted.push_text("uno");
    const core::Json small_window = {{"context_window", 40}};
    EXPECT_EQ(value("send_chat", {{"threadId", 1}, {"message", "sigue"}, {"generationConfig", small_window}})["message"],
              "uno");
    // One request for the summary that failed and one for the answer.
    EXPECT_EQ(scripted.requests().size(), 2u);
    EXPECT_TRUE(run::chat_run_logged("WARN", "history summary failed"));

    // The peer repeats its last answer.
    EXPECT_EQ(value("send_chat", {{"threadId", 1}, {"message", "y"}, {"generationConfig", small_window}})["message"],
              "uno");
    EXPECT_EQ(scripted.requests().size(), 3u);  // the answer only, no second summary
}

TEST_F(ChatSendTest, AFailedRunKeepsTheQuestionAndAnswersItsSentence) {
    // The peer's words "bad request" are the marker to follow: they appear in the reply to the
    // page but not in the stored mark.
    scripted.push(testing_support::ScriptedResponse::json(R"({"error":{"message":"bad request"}})", 400));
    scripted.push_text("bien");
    std::string text = error("send_chat", {{"threadId", 1}, {"message", "hola"}});
    EXPECT_FALSE(text.empty());
    core::Json stored = rows(1);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["content"], "hola");
    // Nothing had streamed: the answer's row is only the failure's mark, with the sentence the user was told, so
    // the thread still shows the failure when it is opened again.
    EXPECT_EQ(stored[1]["role"], "assistant");
    EXPECT_EQ(stored[1]["content"], "");
    const core::Json mark = core::Json::parse(stored[1]["metadata"].get<std::string>());
    EXPECT_EQ(mark["status"], "error");
    // The sentence the window and the export show; the service's own words went to the toast only.
    EXPECT_EQ(mark["error"], "Error al procesar la respuesta del modelo.");
    EXPECT_EQ(text, "Error al procesar la respuesta del modelo: bad request");
    EXPECT_TRUE(sink.named("chat-stream-complete").empty());
    // A failed turn has to free its thread as well, or the send further down would be refused as
    // busy.
    EXPECT_FALSE(services.cancellations->contains(1));

    // The next turn does not hand the model the empty mark: its history holds the two questions only.
    EXPECT_EQ(value("send_chat", {{"threadId", 1}, {"message", "otra vez"}})["message"], "bien");
    const auto bodies = scripted.request_bodies();
    // back() on an empty list is undefined, so the test must stop here if no request was made.
    ASSERT_FALSE(bodies.empty());
    std::vector<std::string> roles;
    // System messages are left out of the count. What remains is "hola" and "otra vez", with no
    // assistant entry between them.
    for (const auto& m : bodies.back()["messages"])
        if (m["role"] != "system") roles.push_back(m["role"].get<std::string>());
    EXPECT_EQ(roles, (std::vector<std::string>{"user", "user"}));

    // Done last, because without a client every later send in this test would fail with this
    // sentence.
    model.replace(nullptr);
    EXPECT_EQ(error("send_chat", {{"threadId", 1}, {"message", "hola"}}), "LLM client not initialized");
}

// A stop before any text leaves the question without an answer, as a turn the program's end cut off does; only the
// cut one is marked at the next start. The cut is the database as it was on disk while the turn ran (a snapshot
// taken then); the stop is the database after it. Each is opened again as a start opens it.
TEST_F(ChatSendTest, AStopBeforeAnyTextIsNotMarkedAsACrashAtTheNextStart) {
    // The answer is held back for 30 seconds, longer than the 20-second limit of the loop below,
    // so the snapshot and the cancel both come before any text.
    scripted.push(testing_support::ScriptedResponse::sse({testing_support::chat_text_block("tarde"),
                                                          testing_support::chat_finish_block("stop"),
                                                          testing_support::chat_done_block()})
                      .with_delay(std::chrono::seconds(30)));
    auto reply = start("send_chat", {{"threadId", 1}, {"message", "pregunta"}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The question is stored by the running turn, so the test polls until its row is there. A
    // snapshot taken earlier would hold no question to mark.
    while (rows(1).size() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(rows(1).size(), 1u);
    const auto cut = dir / "cortada.db";
    // VACUUM INTO is SQLite's way to write a consistent copy of a database that is in use. The
    // target must be a new file, and the copy must be made before the cancel to show the state of
    // a turn cut off while it ran.
    run(fmt::format("VACUUM INTO '{}'", cut.string()));

    EXPECT_TRUE(value("cancel_chat", {{"threadId", 1}}).is_null());
    IpcReply answer = wait(reply);
    ASSERT_TRUE(answer.ok) << answer.error;
    // The stopped turn still answers successfully, with an empty message and no chunk event.
    EXPECT_EQ(core::Json::parse(answer.value)["message"], "");
    EXPECT_TRUE(sink.named("chat-stream-chunk").empty());

    // Opens a database file as a start would and returns the number of marked turns, the exported
    // document and the rows of thread 1. Marking comes before the export and the load, so both
    // show its effect. A failed marking gives -1, which cannot be confused with the 0 expected for
    // the stopped turn.
    const auto next_start = [](const std::filesystem::path& file) {
        auto opened = lumora::store::DbPool::open({.database_file = file});
        EXPECT_TRUE(opened) << opened.error().message();
        EXPECT_TRUE(lumora::store::initialize_schema(**opened));
        auto marked = lumora::chat::mark_interrupted_turns(**opened);
        EXPECT_TRUE(marked) << marked.error().message();
        auto document = lumora::chat::export_chat_thread(**opened, 1);
        EXPECT_TRUE(document) << document.error().message();
        auto stored = lumora::store::load_thread_messages(**opened, 1);
        EXPECT_TRUE(stored);
        return std::tuple(marked.value_or(-1), document.value_or(""),
                          stored ? *stored : std::vector<lumora::store::ChatMessageRow>{});
    };
    const std::string sentence = std::string(lumora::chat::kInterruptedTurnText);

    const auto [stopped_marks, stopped_export, stopped_rows] = next_start(dir / "lumora.db");
    // The stopped thread also ends in a question without an answer, so the missing answer alone
    // must not lead to a mark.
    EXPECT_EQ(stopped_marks, 0);
    ASSERT_EQ(stopped_rows.size(), 1u);
    EXPECT_EQ(stopped_rows[0].content, "pregunta");
    EXPECT_EQ(stopped_rows[0].metadata, std::nullopt);
    EXPECT_EQ(stopped_export.find(sentence), std::string::npos) << stopped_export;

    const auto [cut_marks, cut_export, cut_rows] = next_start(cut);
    EXPECT_EQ(cut_marks, 1);
    // The mark is a row of its own after the question, so one row becomes two and the question's
    // metadata stays empty.
    ASSERT_EQ(cut_rows.size(), 2u);
    EXPECT_EQ(cut_rows[0].metadata, std::nullopt);
    ASSERT_TRUE(cut_rows[1].metadata);
    // The window shows the stored sentence; the export quotes the same one.
    EXPECT_EQ(core::Json::parse(*cut_rows[1].metadata)["error"], sentence);
    // The search text spans the question, the separator and the assistant heading, so the sentence
    // must stand in the answer's place and not just somewhere in the export.
    EXPECT_NE(cut_export.find("pregunta\n\n---\n\n## 🤖 Asistente\n\n> ⚠️ " + sentence), std::string::npos)
        << cut_export;
}

// An answer that came back empty fails like any other turn and leaves its mark, so the thread shows the sentence
// after a reload and is not taken for an answer cut off by the program's end.
TEST_F(ChatSendTest, AnEmptyAnswerLeavesTheFailureMark) {
    using namespace testing_support;
    // The stream ends properly with "stop" but brings no text and 0 completion tokens: the request
    // succeeds and the turn still has to fail.
    scripted.push(ScriptedResponse::sse(
        {chat_finish_block("stop", R"({"prompt_tokens":11,"completion_tokens":0})"), chat_done_block()}));
    const std::string text = error("send_chat", {{"threadId", 2}, {"message", "hola"}});
    EXPECT_NE(text.find("no generó una respuesta"), std::string::npos) << text;
    const core::Json stored = rows(2);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["role"], "assistant");
    const core::Json mark = core::Json::parse(stored[1]["metadata"].get<std::string>());
    EXPECT_EQ(mark["status"], "error");
    // Here the stored sentence equals the reply word for word, while after a refused request the
    // reply also carries the service's own words.
    EXPECT_EQ(mark["error"], text);
    EXPECT_FALSE(services.cancellations->contains(2));
}

}  // namespace
}  // namespace commands_test

namespace commands_test {
namespace {

// The failure sentences, and the catalogue refresh after a model or sign-in failure, through the turn itself.
class ChatFailureTest : public ChatSendTest {
protected:
    lumora::chat::ChatTurnEnvironment turn_env() {
        lumora::chat::ChatTurnEnvironment env;
        env.pool = db;
        env.events = &sink;
        // The turn shares the registry and the approvals with the command services, so commands
        // called by a test act on the same turns.
        env.cancellations = services.cancellations;
        env.approvals = services.approvals;
        env.tool_hub = hub.servers();
        env.executor = &pool;
        env.run = run::test_environment();
        env.client = [this] { return scripted.client(); };
        // Counts each call and returns what the test has set. The lambdas read the fixture's
        // members at the time of the call, so changing a member between turns is enough.
        env.refresh_models = [this]() -> core::Result<bool> {
            ++refreshes;
            return refresh_changed;
        };
        env.client_ready = [this] { return ready; };
        // A fixed clock, so the turn's time in seconds does not depend on when the test runs.
        env.now_seconds = [] { return std::int64_t{1'700'000'000}; };
        return env;
    }
    // Runs a turn on this thread and returns its error sentence. A turn that succeeds by mistake
    // is reported and gives an empty string, so the caller's comparison fails as well.
    std::string fail_turn() {
        auto result = lumora::chat::send_chat(turn_env(), {.thread_id = 1, .message = "hola"});
        EXPECT_FALSE(result);
        return result ? std::string() : result.error().message();
    }
    int refreshes = 0;
    bool refresh_changed = true;
    bool ready = true;
};

TEST_F(ChatFailureTest, ModelAndSignInFailuresRefreshTheCatalogueAndPickTheirSentence) {
    // Both replies are 404 and differ only in their text, so the status alone does not decide
    // between the two sentences.
    scripted.push(testing_support::ScriptedResponse::json(R"({"error":{"message":"Unknown model gpt-x"}})", 404));
    scripted.push(testing_support::ScriptedResponse::json(R"({"error":{"message":"something else"}})", 404));
    EXPECT_EQ(fail_turn(),
              "El modelo seleccionado ya no está disponible. Se ha cambiado automáticamente. Intenta de nuevo.");
    // The unknown model triggers one refresh, and the refresh reporting a change is announced to
    // the page with a single event.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(sink.named("system-models-updated").size(), 1u);

    const std::string plain = fail_turn();
    // The count is still 1: the second 404 does not speak of an unknown model, so it leads to no
    // refresh.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(plain.rfind("El servicio del modelo no encontró el modelo", 0), 0u) << plain;
    // Both questions stay in the thread, each with its failure's mark.
    EXPECT_EQ(rows(1).size(), 4u);
}

}  // namespace
}  // namespace commands_test
