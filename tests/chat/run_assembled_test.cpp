// send_message with the whole chat assembly: citations from tool results, each approval decision, a scheduled run
// without approvals, a sub-agent and attachments, against the scripted loopback model peer.
#include <fstream>

#include "chat/prompts/prompt_files.h"
#include "chat/run/trace_files.h"
#include <sstream>
#include "chat/tooling/approvals.h"
#include "run_fixture.h"
#include "support/temp_dir.h"

namespace run {
namespace {

using lumora::chat::ApprovalDecision;
using lumora::chat::ApprovalRegistry;
using lumora::chat::chat_message_user;

// The parameter picks the wire format of the scripted model: false for chat completions, true for
// anthropic. Scripted replies are used in the order they are pushed, one for each model request,
// so the pushes in a test have to follow the order of the requests.
class Assembled : public ::testing::TestWithParam<bool> {
protected:
    ScriptedModel model{GetParam()};
    RecordingHub hub;
    testing_support::TempDir dir;
};

TEST_P(Assembled, ToolRoundWithCitations) {
    // The tool returns one file, so the run has a single numbered source, [1], for the answer to
    // cite.
    hub.answer("search_files",
               R"({"results":[{"file_id":11,"file_name":"informe.pdf","file_path":"/d/informe.pdf","preview":"ventas"}]})");
    model.push_tool_call("call_1", "search_files", R"({"query":"ventas"})");
    model.push_text("Según el informe [1], y otro [5].\n\nFuentes:\n1. informe.pdf\n");
    auto out = run_turn(model, hub, {chat_message_user("¿ventas?")});
    ASSERT_TRUE(out.result) << out.result.error().message();
    // Marker [5] has no source behind it and is removed, which leaves the space before the full
    // stop. The list of sources the model wrote at the end is cut too, since the citations travel
    // separately.
    EXPECT_EQ(out.result->message, "Según el informe [1], y otro .\n");
    // Fatal on purpose: the next line takes a reference to element 0.
    ASSERT_EQ(out.result->citations.size(), 1u);
    const auto& citation = out.result->citations[0];
    EXPECT_EQ(citation.ref_number, 1u);
    EXPECT_EQ(citation.path, "/d/informe.pdf");
    EXPECT_EQ(citation.tool_name, "search_files");
    const auto json = lumora::chat::chat_response_json(*out.result);
    EXPECT_EQ(json["citations"][0]["citation_type"], "file");
    EXPECT_EQ(json["citations"][0]["origin"], "toolresult");
    // The model saw the numbered source in the tool result it read.
    EXPECT_NE(model.request_bodies().at(1).dump().find("informe.pdf"), std::string::npos);
}

// One row for each outcome of two calls to a tool that needs approval. The two counts differ by
// design: allow_turn asks once but runs both calls, giving 1 and 2, while reject asks twice and
// runs none.
struct ApprovalCase {
    const char* name;
    std::optional<ApprovalDecision> decision;  // absent: the run has no approvals registry (scheduled)
    std::size_t requests;                      // approval requests seen
    std::size_t tool_runs;                     // calls that reached the tool
};

// Stands apart from Assembled because its parameter is a pair of wire format and case; the test
// body builds the model, hub and directory itself.
class Approvals : public ::testing::TestWithParam<std::tuple<bool, ApprovalCase>> {};

TEST_P(Approvals, EachDecision) {
    const auto& [anthropic, c] = GetParam();
    ScriptedModel model(anthropic);
    RecordingHub hub;
    testing_support::TempDir dir;
    // Two writes of new files, then the answer.
    model.push_tool_call("call_1", "fs_write_file", (core::Json{{"path", (dir / "a.txt").string()}, {"content", "a"}}).dump());
    model.push_tool_call("call_2", "fs_write_file", (core::Json{{"path", (dir / "b.txt").string()}, {"content", "b"}}).dump());
    model.push_text("Listo.");
    ChatConfig config;
    config.confirm_tools = {"fs_write_file"};
    auto approvals = std::make_shared<ApprovalRegistry>();
    // The registry is handed over only when there is a decision to give. The scheduled case has
    // nobody to ask, so its run is marked as scheduled and gets no registry.
    if (c.decision) config.approvals = approvals;
    else config.scheduled = true;
    std::size_t requests = 0;
    // The request is answered from inside the event callback, while the turn is still running,
    // because the run needs the decision before it can go on to the next scripted reply.
    auto out = run_turn_live(model, hub, {chat_message_user("escribe")}, config, [&](const ChatStreamEvent& event) {
        if (const auto* ask = std::get_if<ev::ApprovalRequested>(&event)) {
            ++requests;
            EXPECT_EQ(ask->tool_name, "fs_write_file");
            // Reads the decision without a check, relying on the scheduled case sending no
            // request; the count after the run confirms that.
            EXPECT_TRUE(approvals->resolve(ask->approval_id, *c.decision));
        }
    });
    ASSERT_TRUE(out.result) << out.result.error().message();
    // The final answer is the same in each case: a refused tool does not end the run, it just
    // changes what the model reads before answering.
    EXPECT_EQ(out.result->message, "Listo.");
    EXPECT_EQ(requests, c.requests) << c.name;
    // The hub records the calls that got past the approval step, so this separates a tool that ran
    // from one that was merely requested.
    EXPECT_EQ(hub.calls().size(), c.tool_runs) << c.name;
    // A refused call reaches the model as a skipped tool, and the window as a failed one.
    if (c.tool_runs < 2) {
        EXPECT_FALSE(out.events_of<ev::ToolFailed>().empty()) << c.name;
        EXPECT_NE(model.request_bodies().back().dump().find("Tool skipped: "), std::string::npos) << c.name;
    }
    // A scheduled run says that scheduled runs do not run such tools, not that the settings switched them off.
    if (!c.decision) {
        const std::string last = model.request_bodies().back().dump();
        EXPECT_NE(last.find("Tool skipped: Herramienta 'fs_write_file' no disponible en las ejecuciones programadas"),
                  std::string::npos);
        EXPECT_EQ(last.find("deshabilitada en Configuración"), std::string::npos);
    }
}

// Two wire formats times four cases give eight tests, with names such as "anthropic_allow_once".
// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Wire, Approvals,
    ::testing::Combine(::testing::Values(false, true),
                       ::testing::Values(ApprovalCase{"reject", ApprovalDecision::Reject, 2, 0},
                                         ApprovalCase{"allow_once", ApprovalDecision::AllowOnce, 2, 2},
                                         ApprovalCase{"allow_turn", ApprovalDecision::AllowTurn, 1, 2},
                                         ApprovalCase{"scheduled", std::nullopt, 0, 0})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) ? "anthropic_" : "chat_completions_") + std::get<1>(info.param).name;
    });

// Main agent and sub-agent draw from the same scripted queue. The order is: main delegates,
// sub-agent searches, sub-agent reports, main answers. Swapping two pushes would hand a reply to
// the wrong agent.
TEST_P(Assembled, SubAgentRunsItsOwnTools) {
    hub.answer("search_files", R"({"results":[]})");
    model.push_tool_call("call_main", "delegate_researcher", R"({"prompt":"investiga las ventas"})");
    model.push_tool_call("call_sub", "search_files", R"({"query":"ventas"})");
    model.push_text("Hallazgo del subagente.");
    model.push_text("Respuesta final.");
    auto out = run_turn(model, hub, {chat_message_user("investiga")});
    ASSERT_TRUE(out.result) << out.result.error().message();
    EXPECT_EQ(out.result->message, "Respuesta final.");
    // The history of the main run holds the delegation alone; the sub-agent's own search does not
    // appear in it, while its report becomes the result of the delegation.
    ASSERT_EQ(out.result->tool_history.size(), 1u);
    EXPECT_EQ(out.result->tool_history[0].name, "delegate_researcher");
    EXPECT_NE(out.result->tool_history[0].result.find("Hallazgo del subagente."), std::string::npos);
    // The one call is the sub-agent's search. Delegating is handled without going through the hub.
    ASSERT_EQ(hub.calls().size(), 1u);
    // The nested search still has to show up in the event stream, marked with the name of the
    // sub-agent that made it.
    bool sub_agent_start = false;
    for (const auto& started : out.events_of<ev::ToolStarted>())
        sub_agent_start |= started.sub_agent == "delegate_researcher" && started.name == "search_files";
    EXPECT_TRUE(sub_agent_start);
    // The sub-agent's first request carries the delegated prompt, not the user's conversation.
    const auto sub_request = model.request_bodies().at(1).dump();
    EXPECT_NE(sub_request.find("investiga las ventas"), std::string::npos);
}

TEST_P(Assembled, AttachmentsOfTheCurrentTurn) {
    // The upper-case extension is deliberate input: the file must still be recognised as a PNG
    // image.
    const auto image = dir / "foto.PNG";
    // The explicit length of 8 takes the whole PNG signature; 16 zero bytes follow, 24 in all.
    // There is no real picture, so the test needs no decoding.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(16, '\0');
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the run reads the file.
    std::ofstream(image, std::ios::binary) << png;
    // This path is not created on disk. The run succeeds anyway and passes the document on by
    // path.
    const auto document = (dir / "informe.pdf").string();
    model.push_text("Veo la imagen.");
    ChatMessage turn = chat_message_user("mira esto");
    turn.attachments = {image.string(), document};
    auto out = run_turn(model, hub, {turn});
    ASSERT_TRUE(out.result) << out.result.error().message();
    const auto body = model.request_bodies().at(0).dump();
    EXPECT_NE(body.find("mira esto"), std::string::npos);
    EXPECT_NE(body.find(document), std::string::npos);  // the document is named in the note
    // Checked for chat completions alone, where an image is sent as a data URL. The anthropic
    // format carries the media type and the base64 data in separate fields, so this text would not
    // occur.
    if (!GetParam()) EXPECT_NE(body.find("data:image/png;base64,"), std::string::npos);
}

// With a limit of one tool call, the first read runs and the second stops the run. The text that
// came with the first call, "Leo. ", is kept as the answer.
TEST_P(Assembled, GuardStopKeepsItsOwnReasonAndTheAnswer) {
    model.push_tool_call("call_1", "read_file", R"({"path":"/a"})", "Leo. ");
    model.push_tool_call("call_2", "read_file", R"({"path":"/b"})");
    // Would become part of the message if the run went on after the limit, so the exact comparison
    // below also shows that it stopped.
    model.push_text("nunca");
    ChatConfig config;
    config.max_tool_calls = 1;
    auto out = run_turn(model, hub, {chat_message_user("lee")}, config);
    ASSERT_TRUE(out.result) << out.result.error().message();
    EXPECT_EQ(out.result->finish_reason, "aborted");  // not "cancelled": the user did not cancel
    EXPECT_EQ(out.result->message, "Leo. ");
    // A stop by the guard must not be announced as a cancellation either, in addition to the
    // finish reason.
    EXPECT_TRUE(out.events_of<ev::RunCancelled>().empty());
    EXPECT_EQ(hub.calls().size(), 1u);
    EXPECT_TRUE(chat_run_logged("WARN", "run aborted: "));
}

TEST_P(Assembled, TraceTelemetryAndNoSubAgents) {
    model.push_text("Hola.");
    // Tracing is switched on with the temporary directory as its base; the files then land in its
    // "traces" subfolder.
    ChatConfig config = lumora::chat::chat_config_with_trace_dir({}, true, dir.path());
    config.sub_agents_enabled = false;
    std::vector<std::string> telemetry;
    // The sink captures the vector by reference, so the vector has to outlive the run. Only event
    // names are kept, which is enough for checking that a single event was sent.
    config.telemetry_sink = [&telemetry](std::string_view event, core::Json) { telemetry.emplace_back(event); };
    auto out = run_turn(model, hub, {chat_message_user("hola")}, config);
    ASSERT_TRUE(out.result) << out.result.error().message();
    std::size_t traces = 0;
    // Each entry adds 1 if its name is that of a trace file and it is not empty, otherwise 0. A
    // total of 1 means one run wrote one usable file.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "traces"))
        traces += lumora::chat::is_trace_file_name(entry.path().filename().string()) && entry.file_size() > 0;
    EXPECT_EQ(traces, 1u);
    EXPECT_EQ(telemetry, std::vector<std::string>{"chat_run_finished"});
    const auto offered = offered_tools(model.request_bodies().at(0));
    // Switching sub-agents off has to remove the delegate tool from what the model is offered, not
    // just refuse it when called.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "delegate_researcher"), 0);
}

TEST_P(Assembled, TracerSeesRefusedCalls) {
    // The tracer stands first in the chain: a call the blocked-tools gate refuses is still traced as asked.
    model.push_tool_call("call_1", "read_file", R"({"path":"/a"})");
    model.push_text("No puedo.");
    ChatConfig config = lumora::chat::chat_config_with_trace_dir({}, true, dir.path());
    config.sub_agents_enabled = false;
    config.blocked_tools = {"read_file"};
    auto out = run_turn(model, hub, {chat_message_user("lee")}, config);
    ASSERT_TRUE(out.result) << out.result.error().message();
    // Shows that the gate did refuse the call, so the trace record looked for below cannot come
    // from a call that reached the tool.
    EXPECT_TRUE(hub.calls().empty());
    std::string trace;
    // Gathers the text of every file in the folder, so the test does not depend on the name the
    // trace file was given.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "traces")) {
        std::ifstream in(entry.path());
        trace.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool asked = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // With exceptions off, a line that is not valid JSON gives a discarded value instead of
        // throwing. The is_object check comes first because value() throws on anything but an
        // object.
        const auto record = nlohmann::json::parse(line, nullptr, false);
        asked = asked || (record.is_object() && record.value("kind", "") == "before_tool_call" &&
                          record.value("name", "") == "read_file");
    }
    EXPECT_TRUE(asked) << trace;
}

TEST_P(Assembled, StreamCutMidAnswerFailsWithTheUsersSentence) {
    using namespace testing_support;
    // Each format needs its own frames: anthropic opens with a message start before the first text
    // block, chat completions sends the text chunk directly. In both, the connection drops before
    // the frames that would end the answer.
    if (GetParam())
        model.push(ScriptedResponse::sse({anthropic_message_start_block(3), anthropic_text_block(0, "a medias")})
                       .then_disconnect());
    else
        model.push(ScriptedResponse::sse({chat_text_block("a medias")}).then_disconnect());
    auto out = run_turn(model, hub, {chat_message_user("hola")});
    // The partial text "a medias" must not pass for a finished answer: the whole turn fails, with
    // one sentence fit for the user.
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message(), "Error al procesar la respuesta del modelo.");
}

TEST_P(Assembled, PromptFilesDecideWhatBuilds) {
    // A prompts folder without the researcher's file: only the analyst is offered.
    const auto prompts = dir / "prompts";
    // The removal below is done on a copy, so the prompts folder that other tests use stays
    // intact.
    std::filesystem::copy(lumora::chat::prompts_dir(), prompts, std::filesystem::copy_options::recursive);
    std::filesystem::remove(prompts / "v2/sub_agents/researcher.txt");
    auto env = test_environment();
    env.prompts_folder = prompts;
    model.push_text("Hola.");
    // The sender moves into the config while the receiver stays in this variable, which lives
    // until both calls to send_message are done.
    auto channel = lumora::chat::chat_stream_channel();
    auto config = lumora::chat::chat_config_with_stream_tx({}, std::move(channel.sender));
    auto result = lumora::chat::send_message(config, {chat_message_user("hola")}, "model-x", model.client(),
                                             hub.servers(), env);
    ASSERT_TRUE(result) << result.error().message();
    const auto offered = offered_tools(model.request_bodies().at(0));
    // The missing file removes just its own sub-agent; the run itself succeeds and the analyst is
    // still offered.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "delegate_researcher"), 0);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "delegate_analyst"), 1);

    // Without the main agent's mandatory files the run fails before any request.
    env.prompts_folder = dir / "missing";
    // Taken after the successful run, so an equal count later proves that the failing call did not
    // contact the model.
    const auto requests = model.requests().size();
    auto failed = lumora::chat::send_message(config, {chat_message_user("hola")}, "model-x", model.client(),
                                             hub.servers(), env);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("orvane builder failed: prompt error: failed to read prompt file"))
        << failed.error().message();
    EXPECT_EQ(model.requests().size(), requests);
}

// Runs each Assembled test once for each wire format, with the format as the name suffix.
INSTANTIATE_TEST_SUITE_P(Wire, Assembled, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "anthropic" : "chat_completions"; });

}  // namespace
}  // namespace run
