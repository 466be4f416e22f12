/*
 * Runs a whole agent conversation behind the interface of a single tool and checks what the
 * calling side gets back. A scripted model plays the sub-agent: arguments go in through call(),
 * become a user message, and the last assistant text comes out as the tool output. Failures and
 * aborts come back as error results whose text gives the reason and, for an abort, the last text
 * so far. The conversation lives in the tool, so successive calls continue it.
 */
#include <gtest/gtest.h>

#include "core/json/writer.h"
#include "orvane/anti_loop.h"
#include "orvane/sub_agent_tool.h"
#include "support/scripted_agent_model.h"

namespace orvane_test {
namespace {

using core::Json;

// The model is kept beside the tool so that a test can read its requests and call count after the
// run.
struct SubAgent {
    std::shared_ptr<ScriptedModel> model;
    std::shared_ptr<SubAgentTool> tool;
};

// Builds the sub-agent around a scripted model. 15 is the step cap that appears in an abort text
// further down. With repeat_last a single scripted step serves call after call, which a run
// without an end needs.
SubAgent make_sub_agent(std::vector<ModelStep> steps, std::vector<std::shared_ptr<AgentTool>> tools = {},
                        std::vector<std::shared_ptr<Middleware>> middlewares = {}, bool repeat_last = false) {
    auto model = std::make_shared<ScriptedModel>(std::move(steps), repeat_last);
    AgentBuilder builder(model);
    builder.system_prompt("Investiga.").runtime(test_runtime());
    for (auto& t : tools) builder.register_tool(t);
    for (auto& m : middlewares) builder.middleware(m);
    auto conversation = builder.build();
    // ASSERT macros return without a value, which a function with a result cannot do, so this is
    // an EXPECT.
    EXPECT_TRUE(conversation);
    auto tool = std::make_shared<SubAgentTool>("delegate_researcher", "Delega.", std::move(*conversation), 15,
                                               std::nullopt, std::nullopt);
    return {model, tool};
}

std::string output_text(const ToolOutput& output) { return join_tool_result_text(output.content); }

TEST(SubAgentTool, RunsTheConversationAndAnswersWithTheLastAssistantText) {
    // One step carries text, a tool call and more text. Both pieces belong to the same assistant
    // message, so the answer is "AB" and not just the part after the call.
    ModelStep step({text("A")});
    for (auto& c : tool_call("c", "t", Json::object())) step.chunks.push_back(c);
    step.chunks.push_back(text("B"));
    step.chunks.push_back(finished(StopReason::end_turn()));
    auto sub = make_sub_agent({step}, {std::make_shared<RecordingTool>("t")});
    auto output = sub.tool->call(Json{{"prompt", "busca"}}, ToolContext::detached());
    EXPECT_FALSE(output.is_error);
    EXPECT_EQ(output_text(output), "AB");
    EXPECT_EQ(sub.tool->spec().input_schema.at("required"), Json::array({"prompt"}));
    // The model receives the schema as it is held: keys in byte order at every level.
    const Json& schema = sub.tool->spec().input_schema;
    EXPECT_EQ(core::json::write_record(schema), core::json::write_sorted(schema));
}

TEST(SubAgentTool, ReadsPromptAndAttachmentsOrReportsThem) {
    auto sub = make_sub_agent({text_step("uno"), text_step("dos")});
    // A missing prompt is no error: the run starts with an empty text and uses up the first
    // scripted step.
    auto empty = sub.tool->call(Json::object(), ToolContext::detached());
    EXPECT_EQ(output_text(empty), "uno");
    auto first = std::get<UserMessage>(sub.model->requests().at(0).messages.at(0));
    ASSERT_EQ(first.blocks.size(), 1u);
    EXPECT_EQ(std::get<UserText>(first.blocks[0]).text, "");

    auto not_array = sub.tool->call(Json{{"prompt", "x"}, {"attachments", Json::object()}}, ToolContext::detached());
    EXPECT_TRUE(not_array.is_error);
    EXPECT_EQ(output_text(not_array), "sub-agent error: invalid attachments: `attachments` must be an array");
    auto bad = sub.tool->call(Json{{"prompt", "x"}, {"attachments", Json::array({"img"})}}, ToolContext::detached());
    EXPECT_EQ(output_text(bad),
              "sub-agent error: invalid attachments: attachments[0]: attachment missing required `type` field");
    // The count is still 1: bad attachments are refused before the model is asked, so the step
    // "dos" is left for the next call.
    EXPECT_EQ(sub.model->calls(), 1u);

    auto with_image = sub.tool->call(
        Json{{"prompt", "mira"},
             {"attachments", Json::parse(R"([{"type":"image","source":{"type":"url","url":"http://i"}}])")}},
        ToolContext::detached());
    EXPECT_EQ(output_text(with_image), "dos");
    // The second run continues the same conversation: first prompt, its answer, then the new prompt.
    auto second = sub.model->requests().at(1).messages;
    // The two refused calls left nothing in the conversation; otherwise there would be more than
    // three messages.
    ASSERT_EQ(second.size(), 3u);
    const auto& blocks = std::get<UserMessage>(second[2]).blocks;
    // The prompt text comes first and the attachments follow it in the same message.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<UserImage>(blocks[1]));
}

TEST(SubAgentTool, ReportsAbortsAndFailuresAsErrorResults) {
    auto guard = std::make_shared<AntiLoop>();
    // The script repeats the same call with the same arguments, so the guard stops the run at the
    // second one.
    guard->max_identical_tool_calls = 2;
    ModelStep looping({text("pienso")});
    for (auto& c : tool_call("c", "t", Json{{"q", 1}})) looping.chunks.push_back(c);
    looping.chunks.push_back(finished(StopReason::tool_use()));
    // The abort text joins the reason in brackets with the text the model had produced, so the
    // partial work is not lost.
    auto sub = make_sub_agent({looping}, {std::make_shared<RecordingTool>("t")}, {guard}, true);
    auto aborted = sub.tool->call(Json{{"prompt", "x"}}, ToolContext::detached());
    EXPECT_TRUE(aborted.is_error);
    EXPECT_EQ(output_text(aborted),
              "sub-agent aborted (anti-loop: tool 't' called 2 times in a row with identical args): pienso");

    // The step cap is no normal answer either: the calling model must learn that the task was cut short.
    auto endless = make_sub_agent({looping}, {std::make_shared<RecordingTool>("t")}, {}, true);
    auto capped = endless.tool->call(Json{{"prompt", "x"}}, ToolContext::detached());
    EXPECT_TRUE(capped.is_error);
    EXPECT_EQ(output_text(capped), "sub-agent aborted (agent loop exceeded max iterations (15)): pienso");
    // Without the guard the identical calls go on until the cap, one model call per step.
    EXPECT_EQ(endless.model->calls(), 15u);

    // The model fails before it yields any text, so the output has the error prefix and no partial
    // answer.
    auto failing = make_sub_agent({ModelStep::opening_error(ModelError::permanent(core::Error("caído")))});
    auto failed = failing.tool->call(Json{{"prompt", "x"}}, ToolContext::detached());
    EXPECT_EQ(output_text(failed), "sub-agent error: model error: caído");
}

TEST(SubAgentTool, CancellingTheCallingRunCancelsTheSubAgent) {
    core::CancellationToken parent;
    ModelStep waiting({text("…")});
    // The step sends its text, cancels the caller's token and then waits to be stopped. The
    // sub-agent does not hold that token itself; it is handed over through the ToolContext, so the
    // run ends only if the cancellation is passed on.
    waiting.cancel_when_reached = parent;
    waiting.wait_for_stop = true;
    auto sub = make_sub_agent({waiting});
    auto output = sub.tool->call(Json{{"prompt", "x"}}, ToolContext::detached(parent));
    EXPECT_TRUE(output.is_error);
    EXPECT_EQ(output_text(output), "sub-agent aborted (cancelled by caller): …");
}

TEST(SubAgentTool, RunsAsAToolOfAnotherAgent) {
    auto sub = make_sub_agent({text_step("hallazgo")});
    // The tool name in this script must equal the one given to SubAgentTool in make_sub_agent,
    // since the outer agent finds the tool by it.
    auto main_model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{
        tool_step("d1", "delegate_researcher", Json{{"prompt", "investiga"}}), text_step("resumen final")});
    auto main = AgentBuilder(main_model).register_tool(sub.tool).runtime(test_runtime()).build();
    ASSERT_TRUE(main);
    auto done = main->run(Message::user_text("hola"), {});
    ASSERT_TRUE(done);
    // new_messages holds the assistant's call at index 0 and the user message with its result at
    // index 1.
    const auto& result = std::get<ToolResult>(std::get<UserMessage>(done->new_messages.at(1)).blocks.at(0));
    EXPECT_EQ(join_tool_result_text(result.content), "hallazgo");
    EXPECT_EQ(main_model->requests().at(0).tools->at(0).name, "delegate_researcher");
}

}  // namespace
}  // namespace orvane_test
