/*
 * Drives the engine through whole runs and checks the events it emits, the messages it produces
 * and the reason it stops. A scripted model plays prepared chunks, the engine runs the tool calls
 * found in them, feeds the results back as a user message and asks again until a turn ends the
 * run. Cancellation, deadlines and middlewares can end it earlier, and then each call already in
 * the history must still get a result. Where time matters, a fake clock is moved by a second
 * thread, so no test waits for a real deadline.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/scripted_agent_model.h"
#include "support/fake_clock.h"

namespace orvane_test {
namespace {

using Kind = StopReason::Kind;

// Holds what a run needs so that a test can change the options between construction and run(). The
// model is shared, so its recorded requests can be read after the engine is gone.
struct EngineFixture {
    explicit EngineFixture(std::shared_ptr<ScriptedModel> m, ToolRegistry r = {})
        : model(std::move(m)), registry(std::move(r)) {}

    std::shared_ptr<ScriptedModel> model;
    ToolRegistry registry;
    RunOptions options;

    // Each call builds a new engine and reads its stream to the end. The model carries over, so
    // its call count adds up over several runs of one object.
    Drained run(std::vector<Message> input = {Message::user_text("hola")},
                const core::Clock* clock = nullptr) {
        Engine engine(model, registry, test_runtime(clock));
        auto stream = engine.run(std::move(input), options);
        return drain(*stream);
    }
};

// A wrong index throws, but a wrong role is not checked: the message at that position must be a
// user message, as the result is dereferenced directly.
const UserMessage& user_at(const std::vector<Message>& messages, std::size_t i) { return *messages.at(i).user(); }
const AssistantMessage& assistant_at(const std::vector<Message>& messages, std::size_t i) {
    return *messages.at(i).assistant();
}
// Throws if the block is not a tool result, so a misplaced block fails the test instead of giving
// empty text.
std::string result_text(const UserBlock& block) {
    return join_tool_result_text(std::get<ToolResult>(block).content);
}

TEST(Engine, TextOnlyRunYieldsTheChunksAndOneAssistantMessage) {
    // The text arrives in two pieces. Both are passed on as separate deltas, while the stored
    // message joins them into the single block "Hola".
    EngineFixture f{std::make_shared<ScriptedModel>(std::vector<ModelStep>{ModelStep{
        {text("Ho"), text("la"), finished(StopReason::end_turn(), RunUsage{10, 3, 0, 0, 0, 0, 1})}}})};
    auto out = f.run();
    EXPECT_EQ(out.names(), (std::vector<std::string>{"RunStarted", "StepStarted", "TextDelta", "TextDelta",
                                                     "StepFinished", "RunFinished"}));
    const auto* done = out.finished();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->stop_reason.kind, Kind::EndTurn);
    ASSERT_EQ(done->new_messages.size(), 1u);
    EXPECT_EQ(std::get<AssistantText>(assistant_at(done->new_messages, 0).blocks.at(0)).text, "Hola");
    EXPECT_EQ(done->usage, (RunUsage{10, 3, 0, 0, 0, 0, 1}));
}

TEST(Engine, MultiStepToolUseFeedsTheResultBackToTheModel) {
    auto echo = std::make_shared<RecordingTool>("echo", [](const core::Json& args, const ToolContext&) {
        return new_text_tool_result("eco " + args.at("x").get<std::string>());
    });
    // Two steps are scripted: the first asks for the tool, the second answers with text. The
    // argument "a" has to reach the tool for the result to read "eco a".
    EngineFixture f{std::make_shared<ScriptedModel>(
                        std::vector<ModelStep>{tool_step("c1", "echo", {{"x", "a"}}), text_step("listo")}),
                    registry_of({echo})};
    auto out = f.run();
    const auto* done = out.finished();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->stop_reason.kind, Kind::EndTurn);
    ASSERT_EQ(done->new_messages.size(), 3u);  // assistant(call), user(result), assistant(text)
    EXPECT_EQ(std::get<ToolCall>(assistant_at(done->new_messages, 0).blocks.at(0)).id, "c1");
    EXPECT_EQ(result_text(user_at(done->new_messages, 1).blocks.at(0)), "eco a");
    auto requests = f.model->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request holds the user's message, the assistant's call and the tool result, in
    // that order.
    EXPECT_EQ(requests[1].messages.size(), 3u);
    ASSERT_TRUE(requests[0].tools.has_value());
    EXPECT_EQ(requests[0].tools->at(0).name, "echo");
    // The options set no limit, so 4096 is the value a run uses by default.
    EXPECT_EQ(requests[0].max_tokens, 4096u);
}

// Text is joined only with text directly before it. The call between "a" and "b" separates them,
// so the message has three blocks and not a joined "ab" with the call at one end.
TEST(Engine, BlocksKeepTheOrderOfTextToolCallAndText) {
    ModelStep step;
    step.chunks = {text("a")};
    for (auto& c : tool_call("c1", "echo", core::Json::object())) step.chunks.push_back(c);
    step.chunks.push_back(text("b"));
    step.chunks.push_back(finished(StopReason::end_turn()));
    EngineFixture f{std::make_shared<ScriptedModel>(std::vector<ModelStep>{step}),
                    registry_of({std::make_shared<RecordingTool>("echo")})};
    auto out = f.run();
    const auto& blocks = assistant_at(out.finished()->new_messages, 0).blocks;
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<AssistantText>(blocks[0]));
    EXPECT_TRUE(std::holds_alternative<ToolCall>(blocks[1]));
    EXPECT_TRUE(std::holds_alternative<AssistantText>(blocks[2]));
}

TEST(Engine, UnknownToolListsTheActiveToolsAndInactiveToolsStillRun) {
    auto hidden = std::make_shared<RecordingTool>("hidden");
    auto registry = registry_of({std::make_shared<RecordingTool>("b"), hidden, std::make_shared<RecordingTool>("a")});
    // The registry knows all three tools, but only the active ones are offered to the model.
    // Clearing the set and adding b and a leaves hidden registered and inactive.
    registry.active.clear();
    registry.active.insert("b");
    registry.active.insert("a");
    ModelStep step;
    for (auto& c : tool_call("c1", "nope", core::Json::object())) step.chunks.push_back(c);
    for (auto& c : tool_call("c2", "hidden", core::Json::object())) step.chunks.push_back(c);
    step.chunks.push_back(finished(StopReason::end_turn()));
    EngineFixture f(std::make_shared<ScriptedModel>(std::vector<ModelStep>{step}), registry);
    auto out = f.run();
    const auto& results = user_at(out.finished()->new_messages, 1).blocks;
    // The message names just the active tools, so the model is not told about hidden. A call to
    // hidden still works, because the lookup goes by registration.
    EXPECT_EQ(result_text(results.at(0)), "Tool 'nope' not found. Available tools: [b, a]");
    EXPECT_TRUE(std::get<ToolResult>(results.at(0)).is_error);
    EXPECT_EQ(result_text(results.at(1)), "hidden ok");
    EXPECT_EQ(hidden->calls().size(), 1u);
    auto tools = f.model->requests().at(0).tools.value();
    ASSERT_EQ(tools.size(), 2u);  // registry order, active only
    EXPECT_EQ(tools[0].name, "b");
    EXPECT_EQ(tools[1].name, "a");
}

// The tool list is made anew for each request from the run's active set. A change made by a tool
// in step one therefore shows in step two: one tool, then two.
TEST(Engine, AToolActivatedDuringTheRunIsOfferedFromTheNextStep) {
    auto activator = std::make_shared<RecordingTool>("activate", [](const core::Json&, const ToolContext& ctx) {
        auto activated = ToolActivation(ctx).activate("late");
        return activated ? new_text_tool_result("ok") : new_error_tool_result(activated.error().message());
    });
    auto registry = registry_of({activator, std::make_shared<RecordingTool>("late")});
    registry.active.clear();
    registry.active.insert("activate");
    EngineFixture f{std::make_shared<ScriptedModel>(
                        std::vector<ModelStep>{tool_step("c1", "activate", core::Json::object()), text_step("fin")}),
                    registry};
    f.run();
    auto requests = f.model->requests();
    EXPECT_EQ(requests.at(0).tools->size(), 1u);
    EXPECT_EQ(requests.at(1).tools->size(), 2u);
}

TEST(Engine, ParallelCallsOfOneStepRunConcurrently) {
    // Each call waits until both have started; run one after the other they would never meet.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto started = std::make_shared<int>(0);
    // The counter is guarded by the mutex. The first call sleeps on the condition and the second
    // wakes it; both then see a count of 2.
    auto meet = [state, started](const core::Json&, const ToolContext&) {
        std::unique_lock lock(state->first);
        ++*started;
        state->second.notify_all();
        // The wait has a limit so that an engine running the calls one after the other fails with
        // "alone" instead of hanging the test.
        bool met = state->second.wait_for(lock, std::chrono::seconds(30), [&] { return *started >= 2; });
        return met ? new_text_tool_result("met") : new_error_tool_result("alone");
    };
    ModelStep step;
    for (auto& c : tool_call("c1", "left", core::Json::object())) step.chunks.push_back(c);
    for (auto& c : tool_call("c2", "right", core::Json::object())) step.chunks.push_back(c);
    step.chunks.push_back(finished(StopReason::end_turn()));
    EngineFixture f{std::make_shared<ScriptedModel>(std::vector<ModelStep>{step}),
                    registry_of({std::make_shared<RecordingTool>("left", meet),
                                 std::make_shared<RecordingTool>("right", meet)})};
    auto out = f.run();
    const auto& results = user_at(out.finished()->new_messages, 1).blocks;
    EXPECT_EQ(result_text(results.at(0)), "met");
    EXPECT_EQ(result_text(results.at(1)), "met");
    EXPECT_EQ(std::get<ToolResult>(results.at(0)).tool_call_id, "c1");  // results keep the calls' order
}

// When one call of a step writes, the calls run one by one in the model's order and each is decided only after the
// one before it has finished, so a guard sees the read made earlier in the step.
TEST(Engine, AStepWithAWritingCallRunsItsCallsInOrder) {
    auto log = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    // Tools and middleware may call this from different threads, so the list is locked for each
    // entry.
    auto note = [log](std::string entry) {
        std::lock_guard lock(log->first);
        log->second.push_back(std::move(entry));
    };
    auto body = [note](std::string name) {
        return [note, name](const core::Json&, const ToolContext&) {
            note("start " + name);
            // The pause keeps each call open long enough for an overlap to show in the log.
            // Without it, calls started together could still happen to look sequential.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            note("end " + name);
            return new_text_tool_result(name);
        };
    };
    auto guard = std::make_shared<RecordingMiddleware>();
    // The guard writes down when it is asked. Were all decisions taken up front, the three
    // "decide" entries would stand together before the first "start".
    guard->decide = [note](std::string_view name) {
        note("decide " + std::string(name));
        return ToolDecision::allow();
    };
    auto reader = std::make_shared<RecordingTool>("reader", body("reader"));
    auto editor = std::make_shared<RecordingTool>("editor", body("editor"));
    // A single writing tool is enough to put the whole step in sequence, including the two calls
    // that do not write.
    editor->writing = true;
    auto other = std::make_shared<RecordingTool>("other", body("other"));
    ModelStep step;
    for (auto& c : tool_call("c1", "reader", core::Json::object())) step.chunks.push_back(c);
    for (auto& c : tool_call("c2", "editor", core::Json::object())) step.chunks.push_back(c);
    for (auto& c : tool_call("c3", "other", core::Json::object())) step.chunks.push_back(c);
    step.chunks.push_back(finished(StopReason::end_turn()));
    EngineFixture f{std::make_shared<ScriptedModel>(std::vector<ModelStep>{step}),
                    registry_of({reader, editor, other})};
    f.options.middlewares = {guard};
    auto out = f.run();
    const std::vector<std::string> expected = {"decide reader", "start reader", "end reader",
                                               "decide editor", "start editor", "end editor",
                                               "decide other",  "start other",  "end other"};
    // The log is read without its lock, which works because the run has been drained and its tools
    // have finished.
    EXPECT_EQ(log->second, expected);
    const auto& results = user_at(out.finished()->new_messages, 1).blocks;
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(std::get<ToolResult>(results.at(1)).tool_call_id, "c2");
    EXPECT_EQ(result_text(results.at(2)), "other");
}

TEST(Engine, CancelDuringTheModelStreamKeepsThePartialText) {
    core::CancellationToken cancel;
    ModelStep step({text("parcial")});
    // The script cancels the token itself once its chunks are out, then holds the stream open
    // until it is stopped. The text is thus always delivered before the cancel, with no timing
    // involved.
    step.cancel_when_reached = cancel;
    step.wait_for_stop = true;
    EngineFixture f(std::make_shared<ScriptedModel>(std::vector<ModelStep>{step}));
    f.options.cancel = cancel;
    auto out = f.run();
    const auto* done = out.finished();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->stop_reason.kind, Kind::Aborted);
    EXPECT_EQ(done->stop_reason.detail, "cancelled by caller");
    EXPECT_TRUE(done->stop_reason.is_user_cancel());
    // What had arrived is kept as an assistant message, so the history shows the text the user
    // already saw.
    EXPECT_EQ(std::get<AssistantText>(assistant_at(done->new_messages, 0).blocks.at(0)).text, "parcial");
}

TEST(Engine, AStopAfterACallArrivedButBeforeTheTurnEndedGivesTheCallAResult) {
    // The call is complete in the assistant message, so the next request must carry an answer to it.
    core::CancellationToken cancel;
    // The step holds a whole call but no closing chunk, so the run stops between receiving the
    // call and starting it.
    ModelStep step(tool_call("c1", "met", core::Json::object()));
    step.cancel_when_reached = cancel;
    step.wait_for_stop = true;
    auto tool = std::make_shared<RecordingTool>("met");
    EngineFixture f(std::make_shared<ScriptedModel>(std::vector<ModelStep>{step}), registry_of({tool}));
    f.options.cancel = cancel;
    auto out = f.run();
    const auto* done = out.finished();
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->stop_reason.is_user_cancel());
    // An assistant message with the call and a user message with its result. The second exists
    // only because the engine writes an error result for a call it never ran.
    ASSERT_EQ(done->new_messages.size(), 2u);
    ASSERT_EQ(assistant_at(done->new_messages, 0).blocks.size(), 1u);
    const auto& results = user_at(done->new_messages, 1).blocks;
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::get<ToolResult>(results[0]).tool_call_id, "c1");
    EXPECT_TRUE(std::get<ToolResult>(results[0]).is_error);
    EXPECT_EQ(result_text(results[0]), "Tool 'met' did not complete: cancelled by caller");
    // The error result alone does not prove that the tool stayed idle; the empty record does.
    EXPECT_TRUE(tool->calls().empty());
}

TEST(Engine, TheConsumersTokenStopsTheRunLikeTheCallersCancel) {
    core::CancellationToken consumer;
    ModelStep step({text("a")});
    step.cancel_when_reached = consumer;
    step.wait_for_stop = true;
    Engine engine(std::make_shared<ScriptedModel>(std::vector<ModelStep>{step}), ToolRegistry{}, test_runtime());
    // The token goes to the reader of the stream and not into the options, which stay at their
    // defaults. The run still has to end as a user's cancel.
    auto out = drain(*engine.run({Message::user_text("x")}, RunOptions{}), consumer);
    ASSERT_NE(out.finished(), nullptr);
    EXPECT_TRUE(out.finished()->stop_reason.is_user_cancel());
}

TEST(Engine, CancelDuringAToolGivesEveryUnfinishedCallAnErrorResult) {
    core::CancellationToken cancel;
    // The second call cancels once the engine has passed on the first call's result.
    auto first_done = std::make_shared<core::CancellationToken>();
    // Cancels its token when the result of id-first passes by as an event. By then the engine has
    // taken in that result, so a later cancel cannot replace it.
    struct Watch final : Middleware {
        std::shared_ptr<core::CancellationToken> done;
        void on_event(const AgentChunk& c) override {
            if (const auto* r = std::get_if<chunk::ToolResult>(&c); r && r->call_id == "id-first") done->cancel();
        }
    };
    auto watch = std::make_shared<Watch>();
    watch->done = first_done;
    auto first = std::make_shared<RecordingTool>("first");
    auto second = std::make_shared<RecordingTool>("second", [cancel, first_done](const core::Json&, const ToolContext& ctx) {
        // Holding back until the first result is through fixes the order of events; the limit
        // keeps a broken engine from blocking here for good.
        first_done->wait_for(std::chrono::seconds(30));
        cancel.cancel();
        // A cooperative tool: it stays in the call until the run's cancel reaches it through its
        // context, so it is certainly unfinished when the stop comes.
        ctx.cancel.wait_until(core::no_deadline());
        return new_error_tool_result("interrumpido");
    });
    auto third = std::make_shared<RecordingTool>("third", [](const core::Json&, const ToolContext& ctx) {
        ctx.cancel.wait_until(core::no_deadline());
        return new_error_tool_result("interrumpido");
    });
    ModelStep step;
    for (auto name : {"first", "second", "third"})
        for (auto& c : tool_call(std::string("id-") + name, name, core::Json::object())) step.chunks.push_back(c);
    step.chunks.push_back(finished(StopReason::tool_use()));
    EngineFixture f(std::make_shared<ScriptedModel>(std::vector<ModelStep>{step}), registry_of({first, second, third}));
    f.options.cancel = cancel;
    f.options.middlewares = {watch};
    auto out = f.run();
    const auto* done = out.finished();
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->stop_reason.is_user_cancel());
    ASSERT_EQ(done->new_messages.size(), 2u);
    EXPECT_EQ(assistant_at(done->new_messages, 0).blocks.size(), 3u);
    const auto& results = user_at(done->new_messages, 1).blocks;
    ASSERT_EQ(results.size(), 3u);  // the history stays valid for the next request
    // The call that finished before the cancel keeps its real result; only the unfinished ones
    // become errors.
    EXPECT_EQ(result_text(results[0]), "first ok");
    // The interrupted call: its own answer when it returned before the engine let go of it, else ours.
    EXPECT_TRUE(std::get<ToolResult>(results[1]).is_error);
    EXPECT_TRUE(std::get<ToolResult>(results[2]).is_error);
    EXPECT_EQ(result_text(results[2]), "Tool 'third' did not complete: cancelled by caller");
    EXPECT_EQ(std::get<ToolResult>(results[2]).tool_call_id, "id-third");
}

TEST(Engine, DeadlineAbortsTheRunWithItsOwnCause) {
    testing_support::FakeClock clock;
    ModelStep step({text("…")});
    step.wait_for_stop = true;
    EngineFixture f(std::make_shared<ScriptedModel>(std::vector<ModelStep>{step}));
    f.options.timeout = std::chrono::milliseconds(1500);
    std::thread advancer([&] {
        // The clock may move only once the run sleeps on its deadline. Advanced earlier, the
        // deadline would be counted from the later time and never come due.
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(std::chrono::milliseconds(1500));
    });
    auto out = f.run({Message::user_text("x")}, &clock);
    advancer.join();
    const auto* done = out.finished();
    ASSERT_NE(done, nullptr);
    // The message gives the configured limit in seconds: 1500 milliseconds become 1.5s.
    EXPECT_EQ(done->stop_reason.detail, "timeout exceeded after 1.5s");
    EXPECT_EQ(done->stop_reason.cause, StopReason::AbortCause::Deadline);
    // A deadline aborts the run like a cancel does, but a caller must be able to tell them apart,
    // so it carries its own cause.
    EXPECT_FALSE(done->stop_reason.is_user_cancel());
}

TEST(Engine, ASlowModelIsCutOffByTheDeadline) {
    testing_support::FakeClock clock;
    ModelStep slow({text("tarde")});
    // The delay runs on the same fake clock as the deadline. Moving it by 5 seconds reaches the 5
    // second limit but only half of the model's 10.
    slow.delay = std::chrono::seconds(10);
    EngineFixture f(std::make_shared<ScriptedModel>(std::vector<ModelStep>{slow}, false, &clock));
    f.options.timeout = std::chrono::seconds(5);
    std::thread advancer([&] {
        // Both sleepers must be waiting before the clock moves, or the one that comes late would
        // count from the new time.
        ASSERT_TRUE(clock.wait_for_sleepers(2));  // the run's deadline timer and the model's delay
        clock.advance(std::chrono::seconds(5));
    });
    auto out = f.run({Message::user_text("x")}, &clock);
    advancer.join();
    ASSERT_NE(out.finished(), nullptr);
    EXPECT_EQ(out.finished()->stop_reason.detail, "timeout exceeded after 5s");
    // No chunk had arrived by then, so there is no partial text and no assistant message is made
    // up.
    EXPECT_TRUE(out.finished()->new_messages.empty());
}

TEST(Engine, CancelWinsWhenTheDeadlineIsDueAsWell) {
    testing_support::FakeClock clock;
    core::CancellationToken cancel;
    // The token is cancelled before the run and the time limit is zero, so both reasons to stop
    // hold at the first check. The caller's cancel is the one reported.
    cancel.cancel();
    EngineFixture f(std::make_shared<ScriptedModel>(std::vector<ModelStep>{text_step("x")}));
    f.options.cancel = cancel;
    f.options.timeout = std::chrono::nanoseconds(0);
    f.options.middlewares.push_back(std::make_shared<RecordingMiddleware>());
    auto out = f.run({Message::user_text("x")}, &clock);
    EXPECT_EQ(out.finished()->stop_reason.detail, "cancelled by caller");
}

TEST(Engine, TheStepCapEndsWithThePartialAnswerAndItsOwnStopReason) {
    auto tool = std::make_shared<RecordingTool>("loop");
    // The last argument lets the one scripted step answer every request, so the model would ask
    // for the tool forever and only the cap ends the run.
    EngineFixture f{std::make_shared<ScriptedModel>(std::vector<ModelStep>{tool_step("c", "loop", {{"n", 1}})}, true),
                    registry_of({tool})};
    f.options.max_iterations = 3;
    auto out = f.run();
    const auto* done = out.finished();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->stop_reason.kind, Kind::MaxIterations);
    EXPECT_EQ(f.model->calls(), 3u);
    EXPECT_EQ(tool->calls().size(), 3u);
    // Each of the 3 steps adds an assistant message with the call and a user message with the
    // result, so 3 × 2 = 6. The cap does not cut off the last call's result.
    EXPECT_EQ(done->new_messages.size(), 6u);

    // With a cap of 0 no step begins, yet the run still opens and closes properly with the same
    // stop reason.
    f.options.max_iterations = 0;
    auto none = f.run();
    EXPECT_EQ(none.names(), (std::vector<std::string>{"RunStarted", "RunFinished"}));
    EXPECT_EQ(none.finished()->stop_reason.kind, Kind::MaxIterations);
}

TEST(Engine, AStepWithoutTurnFinishedDoesNotInheritToolUse) {
    // The second step brings text but no closing chunk. If the first step's tool_use carried over,
    // the engine would ask again and the repeating script would push the calls past 2.
    EngineFixture f{std::make_shared<ScriptedModel>(
                        std::vector<ModelStep>{tool_step("c", "t", core::Json::object()), ModelStep({text("fin")})},
                        true),
                    registry_of({std::make_shared<RecordingTool>("t")})};
    auto out = f.run();
    EXPECT_EQ(f.model->calls(), 2u);
    EXPECT_EQ(out.finished()->stop_reason.kind, Kind::EndTurn);
}

// The call was complete before the limit cut the turn, so it is carried out. The run nevertheless
// ends with the model's own reason instead of asking again.
TEST(Engine, ToolCallsOfATurnCutByMaxTokensStillRun) {
    ModelStep step;
    step.chunks = tool_call("c", "t", core::Json::object());
    step.chunks.push_back(finished(StopReason::max_tokens()));
    auto tool = std::make_shared<RecordingTool>("t");
    EngineFixture f(std::make_shared<ScriptedModel>(std::vector<ModelStep>{step}), registry_of({tool}));
    auto out = f.run();
    EXPECT_EQ(tool->calls().size(), 1u);
    EXPECT_EQ(out.finished()->stop_reason.kind, Kind::MaxTokens);
}

TEST(Engine, AnOnRunStartErrorEndsTheRunBeforeItStarts) {
    auto a = std::make_shared<RecordingMiddleware>();
    auto b = std::make_shared<RecordingMiddleware>();
    b->start_error = "no hoy";
    auto c = std::make_shared<RecordingMiddleware>();
    EngineFixture f(std::make_shared<ScriptedModel>(std::vector<ModelStep>{text_step("x")}));
    // The order matters: the second of the three refuses the start, so the third is never started.
    f.options.middlewares = {a, b, c};
    auto out = f.run();
    // The stream contains no RunStarted, so a consumer must accept RunFinished as the first event.
    EXPECT_EQ(out.names(), (std::vector<std::string>{"RunFinished"}));
    EXPECT_EQ(out.finished()->stop_reason.detail, "no hoy");
    EXPECT_TRUE(out.finished()->new_messages.empty());
    EXPECT_FALSE(c->saw("start"));
    // The closing hook reaches even a middleware whose start hook was skipped. It must therefore
    // not rely on anything its start would have set up.
    EXPECT_TRUE(c->saw("finish:aborted"));
    EXPECT_EQ(f.model->calls(), 0u);
}

TEST(Engine, ModelErrorsFailTheRunThroughOnRunError) {
    struct Case {
        ModelStep step;
    };
    // The two cases are a model that fails on opening and one that breaks off after some text.
    // Both must end the stream with an error and not with RunFinished.
    std::vector<Case> cases;
    cases.push_back({ModelStep::opening_error(ModelError::permanent(core::Error("API error (401 Unauthorized): no")))});
    cases.push_back({ModelStep::failing_after({text("medio")}, ModelError::transient(core::Error("Stream error: eof")))});
    for (auto& c : cases) {
        auto mw = std::make_shared<RecordingMiddleware>();
        EngineFixture f(std::make_shared<ScriptedModel>(std::vector<ModelStep>{c.step}));
        f.options.middlewares = {mw};
        auto out = f.run();
        ASSERT_NE(out.error(), nullptr);
        EXPECT_EQ(out.error()->kind, AgentError::Kind::Model);
        // The expected text comes from the step's opening error where there is one. The second
        // case fails later and has none, so its text is written out.
        EXPECT_EQ(out.error()->display(), "model error: " + (c.step.open_error ? c.step.open_error->display()
                                                                                 : std::string("Stream error: eof")));
        EXPECT_TRUE(mw->saw("error:" + out.error()->display()));
        EXPECT_FALSE(mw->saw("finish:end_turn"));
    }
}

TEST(Engine, SkipIsFinalAndStillTransformedWhileStopEndsTheRunKeepingEarlierResults) {
    auto first = std::make_shared<RecordingMiddleware>();
    // The first middleware settles two of the four calls. Since the middlewares are asked in the
    // order of the options, its answer comes before the second one is consulted.
    first->decide = [](std::string_view name) {
        if (name == "skipme") return ToolDecision::skip("a");
        if (name == "stopme") return ToolDecision::stop("basta");
        return ToolDecision::allow();
    };
    auto second = std::make_shared<RecordingMiddleware>();
    second->decide = [](std::string_view name) {  // never asked about skipme: the first Skip is final
        return name == "skipme" ? ToolDecision::stop("b") : ToolDecision::allow();
    };
    ModelStep step;
    // All four calls arrive in one step, so the stop falls on the third with one call already
    // allowed, one skipped and one not yet decided.
    for (auto name : {"ok", "skipme", "stopme", "later"})
        for (auto& c : tool_call(std::string("id-") + name, name, core::Json::object())) step.chunks.push_back(c);
    step.chunks.push_back(finished(StopReason::tool_use()));
    auto later = std::make_shared<RecordingTool>("later");
    EngineFixture f{std::make_shared<ScriptedModel>(std::vector<ModelStep>{step}),
                    registry_of({std::make_shared<RecordingTool>("ok"), std::make_shared<RecordingTool>("skipme"),
                                 std::make_shared<RecordingTool>("stopme"), later})};
    f.options.middlewares = {first, second};
    auto out = f.run();
    const auto* done = out.finished();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->stop_reason.detail, "basta");
    EXPECT_EQ(done->stop_reason.cause, StopReason::AbortCause::Middleware);
    EXPECT_FALSE(second->saw("before:skipme"));
    // A skipped call still produces a result, and results pass through the transform hooks whoever
    // made them.
    EXPECT_TRUE(second->saw("transform:skipme"));
    EXPECT_TRUE(later->calls().empty());
    const auto& results = user_at(done->new_messages, 1).blocks;
    // Each of the four calls has a result, in the calls' order: the real one, the skip, and an
    // error with the stop's reason for both the stopped call and the one after it.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(result_text(results[0]), "ok ok");
    EXPECT_EQ(result_text(results[1]), "Tool skipped: a");
    EXPECT_EQ(result_text(results[2]), "Tool 'stopme' did not complete: basta");
    EXPECT_EQ(result_text(results[3]), "Tool 'later' did not complete: basta");
}

TEST(Engine, HooksRunInTheirOrder) {
    auto mw = std::make_shared<RecordingMiddleware>();
    EngineFixture f{std::make_shared<ScriptedModel>(
                        std::vector<ModelStep>{tool_step("c", "t", core::Json::object()), text_step("fin")}),
                    registry_of({std::make_shared<RecordingTool>("t")})};
    f.options.middlewares = {mw};
    f.run();
    // Each event goes through intercept before on_event, and the request hook runs after
    // StepStarted but before the model's first chunk. The tool hooks come only after TurnFinished,
    // when all calls of the turn are known, and their result is then sent out as an event of its
    // own.
    std::vector<std::string> expected = {
        "start", "intercept:RunStarted", "event:RunStarted", "intercept:StepStarted", "event:StepStarted", "request",
        "intercept:ToolCallStarted", "event:ToolCallStarted", "intercept:ToolCallArgsDelta", "event:ToolCallArgsDelta",
        "intercept:ToolCallFinished", "event:ToolCallFinished", "intercept:TurnFinished", "event:TurnFinished",
        "resolve:t", "before:t", "transform:t", "after:t", "intercept:ToolResult", "event:ToolResult",
        "intercept:StepFinished", "event:StepFinished"};
    auto log = mw->log();
    // The length is checked first, with a stop on failure, because the next line takes that many
    // entries from the log.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + expected.size()), expected);
    EXPECT_EQ(log.back(), "event:RunFinished");
    // The finish hook runs before the RunFinished event goes out: it stands third from the end and
    // the event closes the log.
    EXPECT_EQ(log[log.size() - 3], "finish:end_turn");
}

}  // namespace
}  // namespace orvane_test
