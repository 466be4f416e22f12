/*
 * Checks how an agent is put together and how the resulting conversation keeps its history from
 * one run to the next. A builder collects settings and reports mistakes only at build(); the
 * conversation then adds each user message to its history, runs the model on it and appends the
 * new messages. Scripted models hand out prepared steps and record the requests they receive,
 * which is how the tests see what was really sent. The later tests cover compaction, both when it
 * shortens the history and when it fails.
 */
#include <cstdio>

#include <gtest/gtest.h>

#include "orvane/conversation.h"
#include "support/scripted_agent_model.h"
#include "support/temp_dir.h"

namespace orvane_test {
namespace {

// The builder keeps going after an error but remembers the first. The repeated tool name comes
// before the unreadable prompt file, so build() reports the tool.
TEST(AgentBuilder, ReportsTheFirstRecordedError) {
    auto model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{});
    auto built = AgentBuilder(model)
                     .register_tool(std::make_shared<RecordingTool>("a"))
                     .register_tool(std::make_shared<RecordingTool>("a"))
                     .system_prompt_file("/nonexistent/prompt.txt")
                     .build();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), "tool registration failed: Tool a already registered");

    auto prompt = AgentBuilder(model).system_prompt_file("/nonexistent/prompt.txt").build();
    ASSERT_FALSE(prompt);
    EXPECT_EQ(prompt.error().message(),
              "prompt error: failed to read prompt file /nonexistent/prompt.txt: No such file or directory (os error 2)");
    auto empty = AgentBuilder(model).tools_with_prompt_file({}, "/x").build();
    EXPECT_EQ(empty.error().message(), "tools_with_prompt_file called with an empty tool-name list");
}

// The builder's own middlewares come before the caller's, so the caller's see a request with
// defaults and prompt already applied.
TEST(AgentBuilder, AssemblesTheMiddlewareChainAndTheActiveTools) {
    auto model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{});
    auto mine = std::make_shared<RecordingMiddleware>();
    auto with_defaults = AgentBuilder(model).max_tokens(1024).middleware(mine).build();
    ASSERT_TRUE(with_defaults);
    const auto& chain = with_defaults->middlewares();
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_NE(dynamic_cast<RequestDefaults*>(chain[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<PromptSections*>(chain[1].get()), nullptr);
    EXPECT_EQ(chain[2], mine);

    auto plain = AgentBuilder(model)
                     .register_tool(std::make_shared<RecordingTool>("a"))
                     .register_tool(std::make_shared<RecordingTool>("b"))
                     .register_tool(std::make_shared<RecordingTool>("c"))
                     .active_tools({"b", "x", "a", "b"})
                     .build();
    ASSERT_TRUE(plain);
    // Without max_tokens no RequestDefaults is added, and the prompt sections move to the front.
    EXPECT_NE(dynamic_cast<PromptSections*>(plain->middlewares()[0].get()), nullptr);
    // The active set follows the order of the request, not of registration. From b, x, a, b the
    // unknown x and the second b drop out, leaving b, a.
    EXPECT_EQ(plain->registry().active.names(), (std::vector<std::string>{"b", "a"}));
}

TEST(Conversation, AppendsTheRunToTheHistoryAndStartsEachSendFromTheRegistrySet) {
    auto activator = std::make_shared<RecordingTool>("activate", [](const core::Json&, const ToolContext& ctx) {
        (void)ToolActivation(ctx).activate("late");
        return new_text_tool_result("ok");
    });
    auto model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{
        tool_step("c", "activate", core::Json::object()), text_step("uno"), text_step("dos")});
    auto conversation = AgentBuilder(model)
                            .system_prompt("Eres útil.")
                            .register_tool(activator)
                            .register_tool(std::make_shared<RecordingTool>("late"))
                            .active_tools({"activate"})
                            .runtime(test_runtime())
                            .build();
    ASSERT_TRUE(conversation);
    auto first = conversation->run(Message::user_text("hola"), {});
    ASSERT_TRUE(first);
    // The first run uses two model steps: user message, assistant call, tool result and assistant
    // text make 4. The second adds a user message and a text, making 6.
    EXPECT_EQ(conversation->history().messages().size(), 4u);
    auto second = conversation->run(Message::user_text("otra"), {});
    ASSERT_TRUE(second);
    EXPECT_EQ(conversation->history().messages().size(), 6u);
    auto requests = model->requests();
    // Requests 0 and 1 belong to the first run and request 2 to the second. The tool activated in
    // step one is offered in step two.
    EXPECT_EQ(requests[1].tools->size(), 2u);
    EXPECT_EQ(requests[2].tools->size(), 1u);  // activation lasts one run
    EXPECT_EQ(content_to_text(*requests[0].system), "Eres útil.\n\n");
}

TEST(Conversation, AFailedRunLeavesOnlyTheUserMessage) {
    auto model = std::make_shared<ScriptedModel>(
        std::vector<ModelStep>{ModelStep::opening_error(ModelError::permanent(core::Error("boom")))});
    auto conversation = AgentBuilder(model).runtime(test_runtime()).build();
    auto result = conversation->run(Message::user_text("hola"), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "model error: boom");
    // The user message is added before the model is asked and stays after a failure, with no
    // assistant message beside it.
    EXPECT_EQ(conversation->history().messages().size(), 1u);
}

TEST(Conversation, ACompactedHistoryIsAnnouncedFirstToOnEventOnly) {
    auto model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{text_step("a"), text_step("b")});
    auto mw = std::make_shared<RecordingMiddleware>();
    auto conversation = AgentBuilder(model)
                            .middleware(mw)
                            .compaction(std::make_unique<ApproxTokenEstimator>(), std::make_unique<TruncateCompaction>(),
                                        0, 1)
                            .runtime(test_runtime())
                            .build();
    ASSERT_TRUE(conversation->run(Message::user_text("uno"), {}));  // 1 message: not enough history, run goes on
    // send() is used instead of run() because the test needs the single events of the stream and
    // not just the outcome.
    auto stream = conversation->send(Message::user_text("dos"), {});
    ASSERT_TRUE(stream);
    auto out = drain(**stream);
    ASSERT_FALSE(out.items.empty());
    EXPECT_EQ(out.names().front(), "HistoryCompacted");
    EXPECT_TRUE(mw->saw("event:HistoryCompacted"));
    EXPECT_FALSE(mw->saw("intercept:HistoryCompacted"));
}

// Compaction here needs a model of its own, and that model fails on opening. The conversation must
// carry on uncompacted instead of passing the error to the caller.
TEST(Conversation, AFailedCompactionFallsBackToTheWholeHistory) {
    auto summariser = std::make_shared<ScriptedModel>(
        std::vector<ModelStep>{ModelStep::opening_error(ModelError::permanent(core::Error("caído")))});
    auto model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{text_step("a"), text_step("b")});
    auto conversation = AgentBuilder(model)
                            .compaction(std::make_unique<ApproxTokenEstimator>(),
                                        std::make_unique<SummarizeCompaction>("sys", summariser, 1024), 0, 1)
                            .runtime(test_runtime())
                            .build();
    ASSERT_TRUE(conversation->run(Message::user_text("uno"), {}));
    auto second = conversation->run(Message::user_text("dos"), {});
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(summariser->calls(), 1u);
    // Request 1 is the second run's. It holds the first question, its answer and the new question,
    // so nothing was lost.
    EXPECT_EQ(model->requests().at(1).messages.size(), 3u);
}

}  // namespace
}  // namespace orvane_test
