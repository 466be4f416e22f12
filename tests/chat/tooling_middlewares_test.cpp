/*
 * Tests the middlewares that stand around a run's tool calls: the guard against editing unread
 * files, the telemetry, the collectors of result data and the sub-agent chain. The guard, the
 * telemetry, the media collector and the sub-agent logger are driven by calling their hooks
 * directly, in the order a run would. The metadata and context size collectors and the sub-agent
 * chain go through a real conversation with a scripted model, because there the order of the
 * middlewares decides the outcome. State lives in each middleware or in the shared objects given
 * to it, so a test builds its own and reads them once the run has been drained.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "chat/tooling/collecting_middlewares.h"
#include "chat/tooling/read_guard.h"
#include "chat/tooling/source_registry_middleware.h"
#include "chat/tooling/sub_agents.h"
#include "chat/tooling/telemetry_middleware.h"
#include "orvane/conversation.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "tooling_fixtures.h"
#include "support/scripted_agent_model.h"

namespace tooling_test {
using namespace orvane_test;
namespace {

using core::Json;
using orvane::AgentBuilder;

// Uses the same default run and step ids for each call, so the decisions in these tests differ
// only by tool, arguments and what the guard has seen before.
ToolDecision before(orvane::Middleware& m, std::string_view tool, const Json& args) {
    return m.before_tool_call(RunId{}, StepId{}, tool, args);
}

// ---- read guard

TEST(ReadGuard, EditsOfUnreadFilesAreRefusedWithTheMatchingReadTool) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "notas.txt", "x");
    testing_support::write_file(dir / "informe.XLSX", "x");
    testing_support::write_file(dir / "plantilla.docx", "x");
    const auto p = [&](std::string_view name) { return (dir / name).string(); };
    // Builds the whole expected decision, so the cases compare the wording, the suggested read
    // tool and the path exactly as the model would get them.
    const auto refusal = [](std::string_view tool, const std::string& path) {
        return ToolDecision::skip("Error interno: archivo no leído en este turno. Ejecuta " + std::string(tool) +
                                  "(\"" + path + "\") INMEDIATAMENTE y reintenta la edición. NO preguntes al "
                                  "usuario, simplemente hazlo.");
    };
    // Both the tool and the disk decide. fs_write_file on the absent nuevo.txt passes, on the
    // existing notas.txt it needs a read; docx_edit is refused even though falta.docx does not
    // exist. The suggested reader follows the extension in any case, so informe.XLSX gives
    // excel_read. A call with no path, or with the number 5 as path, passes the guard because
    // there is no file to check.
    const std::tuple<std::string, Json, ToolDecision> cases[] = {
        {"fs_write_file", Json{{"path", p("nuevo.txt")}}, ToolDecision::allow()},
        {"fs_write_file", Json{{"path", p("notas.txt")}}, refusal("describe_document", p("notas.txt"))},
        {"excel_edit", Json{{"path", p("informe.XLSX")}}, refusal("excel_read", p("informe.XLSX"))},
        {"docx_edit", Json{{"path", p("falta.docx")}}, refusal("docx_read", p("falta.docx"))},
        // The Office create tools overwrite an existing file: they need a read too, a new file does not.
        {"docx_create", Json{{"path", p("plantilla.docx")}}, refusal("docx_read", p("plantilla.docx"))},
        {"pptx_create", Json{{"path", p("nueva.pptx")}}, ToolDecision::allow()},
        {"fs_edit_file", Json{{"old", "a"}}, ToolDecision::allow()},
        {"fs_edit_file", Json{{"path", 5}}, ToolDecision::allow()},
        {"read_file", Json{{"path", p("notas.txt")}}, ToolDecision::allow()},
    };
    RecordingLog log;
    lumora::chat::ReadGuard guard(log.sink());
    for (const auto& [tool, args, expected] : cases) EXPECT_EQ(before(guard, tool, args), expected) << tool;
    auto lines = log.lines();
    // One line for each refusal: notas.txt, informe.XLSX, falta.docx and plantilla.docx. The five
    // allowed calls log nothing.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, "WARN");
    EXPECT_EQ(lines[0].module, "chat_orvane");
    EXPECT_TRUE(lines[0].message.starts_with("ReadGuard blocked: Error interno: archivo no leído"));
}

TEST(ReadGuard, SuccessfulReadsAndEditsUnlockTheSameFileUnderAnySpelling) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "docs");
    testing_support::write_file(dir / "docs" / "a.docx", "x");
    testing_support::write_file(dir / "notas.txt", "x");
    ::setenv("HOME", dir.path().c_str(), 1);
    lumora::chat::ReadGuard guard([](auto, auto, auto) {});
    // Two spellings of one file: the read is reported with a "." component in the path, the edit
    // asks without it. Comparing the raw strings would leave the file locked.
    const Json dotted{{"path", (dir / "docs" / "." / "a.docx").string()}};
    const Json plain{{"path", (dir / "docs" / "a.docx").string()}};

    // The failed read has to come before the successful one, since after a success the file stays
    // unlocked and this check would prove nothing.
    guard.after_tool_call(RunId{}, StepId{}, "docx_read", dotted, new_error_tool_result("no se pudo"));
    EXPECT_EQ(before(guard, "docx_edit", plain).kind, ToolDecision::Kind::Skip) << "a failed read does not count";
    guard.after_tool_call(RunId{}, StepId{}, "docx_read", dotted, new_text_tool_result("contenido"));
    EXPECT_EQ(before(guard, "docx_edit", plain), ToolDecision::allow());

    // HOME is the temporary directory here, so "~/notas.txt" and the absolute path in the next
    // check name the same file.
    guard.after_tool_call(RunId{}, StepId{}, "read_file", Json{{"path", "~/notas.txt"}}, new_text_tool_result("x"));
    EXPECT_EQ(before(guard, "fs_edit_file", Json{{"path", (dir / "notas.txt").string()}}), ToolDecision::allow());

    // A file the run wrote may be edited again without a read.
    const Json created{{"path", (dir / "nuevo.txt").string()}};
    EXPECT_EQ(before(guard, "fs_write_file", created), ToolDecision::allow());
    // The file is put on disk so that the following edit meets an existing file. Without the
    // recorded write it would be refused as unread.
    testing_support::write_file(dir / "nuevo.txt", "y");
    guard.after_tool_call(RunId{}, StepId{}, "fs_write_file", created, new_text_tool_result("ok"));
    EXPECT_EQ(before(guard, "fs_edit_file", created), ToolDecision::allow());

    // What has been read is kept in the guard object, so a second guard refuses the very file the
    // first one had unlocked.
    lumora::chat::ReadGuard next_run([](auto, auto, auto) {});
    EXPECT_EQ(before(next_run, "docx_edit", plain).kind, ToolDecision::Kind::Skip) << "a new run starts empty";
    // Pins the number of tools the guard treats as edits; a tool added to or dropped from that
    // list has to change this figure too.
    EXPECT_EQ(lumora::chat::file_edit_tools().size(), 13u);
}

// ---- telemetry

TEST(TelemetryMiddleware, ErrorTextsAreClassified) {
    // Several texts match more than one rule, so the cases also fix which wins: "RATE_LIMITED:30:
    // 401 body" is a rate limit and not an expired login, and "Summarization failed: model error:
    // boom" is a summarization failure. A status must stand as a number of its own: the 403 inside
    // "1403 tokens" does not count. 302 is neither a client nor a server error and stays unknown.
    const std::pair<const char*, const char*> cases[] = {
        {"API error (429): Too Many Requests", "provider_rate_limit"},
        {"API error (404)", "provider_client_error"},
        {"API error (302)", "unknown"},
        {"model error: API error (503 Service Unavailable): busy", "provider_server_error"},
        {"model error: API error (401 Unauthorized): x", "auth_expired"},
        {"model error: RATE_LIMITED:30: 401 body", "provider_rate_limit"},
        {"RATE_LIMITED:5:{}", "provider_rate_limit"},
        {"Request Timeout", "timeout"},
        {"Connection reset", "network"},
        {"Operation Cancelled", "cancelled"},
        {"model error: Unknown model x", "model_unknown"},
        {"status 403 Forbidden", "auth_expired"},
        {"context error: Summarization failed: model error: boom", "summarization_failed"},
        {"SummarizationFailed", "summarization_failed"},
        {"context error: Not enough history to compact", "summarization_failed"},
        {"used 1403 tokens", "unknown"},
        {"algo raro", "unknown"},
    };
    for (auto [text, code] : cases) EXPECT_EQ(lumora::chat::classify_run_error(text), code) << text;
}

// Bundles a middleware with its clock and the events it sends. The clock is declared before the
// middleware because members are built in that order and the middleware's initializer uses it. The
// callback captures this object's address, so the struct must not be copied or moved once made.
struct Telemetry {
    testing_support::FakeClock clock;
    std::vector<std::pair<std::string, Json>> events;
    lumora::chat::TelemetryMiddleware middleware{
        "gpt-x", [this](std::string_view e, Json p) { events.emplace_back(std::string(e), std::move(p)); }, clock};
    RunId run = RunId::random();
};

TEST(TelemetryMiddleware, FinishedRunReportsItsCounts) {
    Telemetry t;
    ASSERT_TRUE(t.middleware.on_run_start(t.run, {}, RunOptions{}));
    // Two finished steps belong to this run and the third to a random other run id, so the
    // expected iterations are 2 and not 3.
    for (int i = 0; i < 2; ++i) t.middleware.on_event(orvane::chunk::StepFinished{nullptr, t.run, StepId{}, 0});
    t.middleware.on_event(orvane::chunk::StepFinished{nullptr, RunId::random(), StepId{}, 0});
    t.middleware.after_tool_call(t.run, StepId{}, "read_file", Json::object(), new_text_tool_result("ok"));
    // The same tool fails twice: failed_calls counts both calls while failed_names lists
    // shell_exec once. The successful read_file only adds to total_calls, which makes 3.
    t.middleware.after_tool_call(t.run, StepId{}, "shell_exec", Json::object(), new_error_tool_result("x"));
    t.middleware.after_tool_call(t.run, StepId{}, "shell_exec", Json::object(), new_error_tool_result("y"));
    // 1,500,900 microseconds are 1500.9 ms; the report cuts the fraction and says 1500.
    t.clock.advance(std::chrono::microseconds(1'500'900));
    RunUsage usage;
    usage.input_tokens = 10;
    usage.output_tokens = 5;
    usage.reasoning_tokens = 2;
    usage.cached_input_tokens = 1;
    // The reason is 300 characters long, and the report below keeps the first 200 of them as
    // finish_detail.
    t.middleware.on_run_finish(t.run, StopReason::aborted(std::string(300, 'a'), StopReason::AbortCause::Middleware),
                               usage, {});
    ASSERT_EQ(t.events.size(), 1u);
    EXPECT_EQ(t.events[0].first, "chat_run_finished");
    // Compares the serialized text, so the key order and the absence of extra keys are checked
    // along with the values.
    EXPECT_EQ(t.events[0].second.dump(),
              R"({"elapsed_ms":1500,"finish_detail":")" + std::string(200, 'a') +
                  R"(","finish_reason":"aborted","iterations":2,"model_id":"gpt-x",)"
                  R"("tokens":{"cached_input":1,"input":10,"output":5,"reasoning":2},)"
                  R"("tools":{"failed_calls":2,"failed_names":["shell_exec"],"total_calls":3}})");

    // The first finish used up the run's start entry, so a second finish for the same id has
    // nothing to report.
    t.middleware.on_run_finish(t.run, StopReason::end_turn(), usage, {});
    EXPECT_EQ(t.events.size(), 1u) << "a run without a start entry sends nothing";
    // The same id may start again after it has finished. Ending normally gives no detail, and then
    // the key is left out and not sent as null.
    ASSERT_TRUE(t.middleware.on_run_start(t.run, {}, RunOptions{}));
    t.middleware.on_run_finish(t.run, StopReason::end_turn(), {}, {});
    EXPECT_FALSE(t.events.at(1).second.contains("finish_detail"));
    EXPECT_EQ(t.events.at(1).second.at("finish_reason"), "end_turn");
}

TEST(TelemetryMiddleware, FailedRunAlwaysReportsItsError) {
    Telemetry t;
    auto error = AgentError::from_model(ModelError::permanent(core::Error("API error (500): " + std::string(1000, 'x'))));
    // There was no on_run_start for this run. A finish would be dropped in that state, but an
    // error is still sent, with iteration 0.
    t.middleware.on_run_error(t.run, error);
    ASSERT_EQ(t.events.size(), 1u);
    EXPECT_EQ(t.events[0].first, "chat_run_error");
    const Json& p = t.events[0].second;
    EXPECT_EQ(p.at("error_code"), "provider_server_error");
    EXPECT_EQ(p.at("iteration"), 0);
    // The 200 characters are counted over the full error text with its "model error: " prefix, so
    // the start of the message survives and the long tail is cut.
    EXPECT_EQ(p.at("detail").get<std::string>().size(), 200u);
    EXPECT_TRUE(p.at("detail").get<std::string>().starts_with("model error: API error (500)"));
}

// ---- collecting middlewares, through a run

struct CollectingRun {
    // Holds the objects the collectors write to, shared with the middlewares, so they can still be
    // read after the conversation of run() is gone. Calling run() twice would replace the model
    // but keep filling the same collectors.
    std::shared_ptr<lumora::chat::SharedSources> sources = std::make_shared<lumora::chat::SharedSources>();
    std::shared_ptr<std::atomic<std::uint32_t>> context_size = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<lumora::chat::GeneratedMedia> media = std::make_shared<lumora::chat::GeneratedMedia>();
    std::shared_ptr<lumora::chat::PipelineMetadata> metadata = std::make_shared<lumora::chat::PipelineMetadata>();
    std::shared_ptr<ScriptedModel> model;

    Drained run(std::vector<ModelStep> steps, std::vector<std::shared_ptr<AgentTool>> tools) {
        model = std::make_shared<ScriptedModel>(std::move(steps));
        AgentBuilder builder(model);
        builder.runtime(test_runtime());
        for (auto& t : tools) builder.register_tool(t);
        // The main chain's order: the source registry first, then the three collectors.
        builder.middleware(std::make_shared<lumora::chat::SourceRegistryMiddleware>(sources, nullptr,
                                                                                    [](auto, auto, auto) {}))
            .middleware(std::make_shared<lumora::chat::PipelineMetadataMiddleware>(metadata))
            .middleware(std::make_shared<lumora::chat::GeneratedMediaMiddleware>(media))
            .middleware(std::make_shared<lumora::chat::ContextSizeMiddleware>(context_size));
        auto conversation = builder.build();
        EXPECT_TRUE(conversation);
        auto stream = conversation->send(Message::user_text("hola"), {});
        // The conversation is local to this function, so its stream is read to the end before
        // returning.
        return drain(**stream);
    }

    // What the model received as the result of the n-th call (the text of the request after it).
    std::string result_seen(std::size_t request) const {
        // Request 0 carries the user's first message, so the result of the first tool call is
        // found in request 1. An index beyond the last request throws through at() and fails the
        // test.
        const auto requests = model->requests();
        const auto& messages = requests.at(request).messages;
        const UserMessage* user = messages.back().user();
        if (user == nullptr || user->blocks.empty()) return "(no tool result)";
        // Looks only at the first block of the last message, which is enough as the scripted steps
        // here make one call each. A request that ends in plain text gives the placeholder.
        const auto* result = std::get_if<orvane::ToolResult>(&user->blocks[0]);
        return result ? join_tool_result_text(result->content) : "(no tool result)";
    }
};

// A tool that gives the same text whatever its arguments. The text is captured by value because
// the tool outlives this call.
std::shared_ptr<AgentTool> answering(std::string name, std::string text) {
    return std::make_shared<RecordingTool>(std::move(name), [text](const Json&, const ToolContext&) {
        return new_text_tool_result(text);
    });
}

TEST(CollectingMiddlewares, SearchMetadataIsFiledUnderItsCallEvenWhenTheResultRegistersSources) {
    CollectingRun r;
    const std::string search =
        R"({"files":[{"file_id":1,"file_name":"a.txt","file_path":"/a.txt"}],"pipeline_metadata":{"mode":"hybrid"}})";
    // Usage per turn is 100, 250, 250 and 400 input tokens. The context size must end at 400, the
    // last turn's figure, and not at the sum of 1000.
    RunUsage u1, u2, u3;
    u1.input_tokens = 100;
    u2.input_tokens = 250;
    u3.input_tokens = 400;
    auto step1 = tool_step("c1", "search_files", Json::object());
    // The usage of a scripted turn sits in its closing chunk. std::get throws if the last chunk is
    // of another kind, so this relies on tool_step() ending its chunks with TurnFinished.
    std::get<orvane::chunk::TurnFinished>(step1.chunks.back()).usage = u1;
    auto step2 = tool_step("c2", "read_file", Json::object());
    std::get<orvane::chunk::TurnFinished>(step2.chunks.back()).usage = u2;
    auto step3 = tool_step("c3", "search_files", Json::object());
    std::get<orvane::chunk::TurnFinished>(step3.chunks.back()).usage = u2;
    auto drained = r.run({step1, step2, step3, text_step("listo", u3)},
                         {answering("search_files", search), answering("read_file", "texto plano")});
    ASSERT_TRUE(drained.finished());
    // Two middlewares have changed one result: pipeline_metadata is cut from the JSON, and the
    // numbered source line is added after it. The text is then no longer plain JSON, which is why
    // the order of the chain matters to the metadata collector.
    EXPECT_EQ(r.result_seen(1), R"({"files":[{"file_id":1,"file_name":"a.txt","file_path":"/a.txt"}]})"
                                "\nFuente [1]: a.txt");
    EXPECT_EQ(r.result_seen(2), "texto plano");
    // The map is shared with the middleware, so it is read under the mutex that belongs to it.
    std::lock_guard lock(r.metadata->mutex);
    EXPECT_EQ(r.metadata->by_call.size(), 2u) << "the plain text result between them files nothing";
    // Entries are keyed by call id and not by tool name; otherwise the second search_files call
    // would overwrite the first.
    EXPECT_EQ(r.metadata->by_call.at("c1"), Json({{"mode", "hybrid"}}));
    EXPECT_EQ(r.metadata->by_call.at("c3"), Json({{"mode", "hybrid"}}));
    EXPECT_EQ(r.context_size->load(), 400u) << "the input tokens of the last turn";
}

TEST(CollectingMiddlewares, GeneratedMediaPathsAreCollectedAndHiddenFromTheModel) {
    auto media = std::make_shared<lumora::chat::GeneratedMedia>();
    lumora::chat::GeneratedMediaMiddleware m(media);
    // Each pair is a tool's text and what the model may see of it. In the first, the 5 is skipped
    // and the two strings are still collected. In the second, image_paths is a string and not a
    // list: the key is removed but c.png is not collected. The video result without paths keeps
    // its spaces, which shows that a text with nothing to remove is not serialized again. Another
    // type, or text that is not JSON, passes unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"type":"image_generation","image_paths":["a.png",5,"b.png"],"message":"hecho"})",
         R"({"type":"image_generation","message":"hecho"})"},
        {R"({"type":"image_edit","image_paths":"c.png"})", R"({"type":"image_edit"})"},
        {R"({"type": "video_generation", "count": 1})", R"({"type": "video_generation", "count": 1})"},
        {R"({"type":"video_generation","video_paths":["v.mp4"]})", R"({"type":"video_generation"})"},
        {R"({"type":"other","image_paths":["x.png"]})", R"({"type":"other","image_paths":["x.png"]})"},
        {"no es json", "no es json"},
    };
    for (const auto& [in, out] : cases) {
        ToolOutput output = new_text_tool_result(in);
        // The output is changed in place, so each case needs a fresh one.
        m.transform_tool_result(RunId{}, StepId{}, "generate_image", Json::object(), output);
        EXPECT_EQ(join_tool_result_text(output.content), out);
    }
    // The collected paths add up over all the cases above, in the order they came.
    EXPECT_EQ(media->images, (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(media->videos, std::vector<std::string>{"v.mp4"});
}

// ---- sub-agents

TEST(SubAgents, ProfilesAsOffered) {
    // Pins the offer the main model gets: names, tool counts, limits and the prompt's path. The
    // order counts as well, since the profiles are read by index.
    auto profiles = lumora::chat::sub_agent_profiles();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].name, "delegate_researcher");
    EXPECT_EQ(profiles[0].tools.size(), 16u);
    EXPECT_EQ(profiles[0].max_iterations, 15u);
    EXPECT_EQ(profiles[1].prompt_file, "v2/sub_agents/analyst.txt");
    EXPECT_EQ(profiles[1].tools.back(), "shell_exec");
    EXPECT_EQ(profiles[1].timeout, std::chrono::seconds(600));
}

TEST(SubAgents, ToolEventsOnlyForCallsThatRunAndRefusalsAsFailures) {
    auto stream = std::make_shared<RecordingStream>();
    RecordingLog log;
    // The gate is set for shell_exec alone, so its refusal does not touch search_web and
    // fail_tool.
    auto refuse_shell = std::make_shared<orvane::ToolCallGate>(
        std::make_shared<const orvane::ToolCallGate::Decide>(
            [](std::string, Json) { return ToolDecision::skip("bloqueado"); }),
        std::unordered_set<std::string>{"shell_exec"});
    // Three of the six entries are null and three are given, yet the chain has four members:
    // sub_agent_chain() supplies the bound on results itself.
    auto chain = lumora::chat::sub_agent_chain({nullptr, refuse_shell, nullptr,
                                                std::make_shared<lumora::chat::SubAgentMiddleware>(
                                                    "delegate_analyst", stream),
                                                std::make_shared<lumora::chat::SubAgentLogger>("delegate_analyst",
                                                                                              log.sink()),
                                                nullptr});
    ASSERT_EQ(chain.size(), 4u) << "the gate, the event middleware, the logger and the bound on results";
    // With the gate in front, a refused call never reaches the hook that announces a start, so the
    // stream shows no tool as started that did not run.
    EXPECT_EQ(chain[0], refuse_shell) << "the gate stands before the event middleware";

    // One call for each outcome: a JSON result, a plain text result, a refusal by the gate and a
    // tool error with empty text. The last step is the answer that ends the run.
    auto model = std::make_shared<ScriptedModel>(std::vector<ModelStep>{
        tool_step("c1", "search_web", Json{{"q", 1}}), tool_step("c2", "search_web", Json{{"q", 2}}),
        tool_step("c3", "shell_exec", Json::object()), tool_step("c4", "fail_tool", Json::object()),
        text_step("listo")});
    // Captured by reference by the tool below, which is sound because the run is drained before
    // this scope ends. It makes the first search answer JSON and the second plain text.
    int search_calls = 0;
    AgentBuilder builder(model);
    builder.runtime(test_runtime())
        .register_tool(std::make_shared<RecordingTool>("search_web",
                                                       [&](const Json&, const ToolContext&) {
                                                           return new_text_tool_result(++search_calls == 1
                                                                                           ? R"({"r":1})"
                                                                                           : "texto plano");
                                                       }))
        .register_tool(std::make_shared<RecordingTool>("shell_exec"))
        .register_tool(std::make_shared<RecordingTool>(
            "fail_tool", [](const Json&, const ToolContext&) { return new_error_tool_result(""); }));
    for (auto& m : chain) builder.middleware(m);
    auto conversation = builder.build();
    ASSERT_TRUE(conversation);
    auto drained = drain(**conversation->send(Message::user_text("analiza"), {}));
    ASSERT_TRUE(drained.finished());

    auto events = stream->events();
    // Started and completed for each of the two searches, a lone failure for the refused call,
    // then started and failed for fail_tool: 2 + 2 + 1 + 2 = 7.
    ASSERT_EQ(events.size(), 7u);
    auto s1 = std::get<lumora::chat::SubAgentToolStarted>(events[0]);
    auto c1 = std::get<lumora::chat::SubAgentToolCompleted>(events[1]);
    auto s2 = std::get<lumora::chat::SubAgentToolStarted>(events[2]);
    auto c2 = std::get<lumora::chat::SubAgentToolCompleted>(events[3]);
    auto refused = std::get<lumora::chat::SubAgentToolFailed>(events[4]);
    auto s4 = std::get<lumora::chat::SubAgentToolStarted>(events[5]);
    auto failed = std::get<lumora::chat::SubAgentToolFailed>(events[6]);
    // Both calls are to search_web, so the name cannot tell them apart; the id has to.
    EXPECT_NE(s1.id, s2.id);
    EXPECT_EQ(s1.arguments, R"({"q":1})");
    EXPECT_EQ(s1.sub_agent, "delegate_analyst");
    // A result that parses as JSON is sent as a preview value; one that does not is sent as text,
    // with no preview.
    EXPECT_EQ(c1.result_preview, Json({{"r", 1}}));
    EXPECT_TRUE(c1.elapsed_ms.has_value());
    EXPECT_EQ(c2.result_text, "texto plano");
    EXPECT_EQ(c2.result_preview, std::nullopt);
    EXPECT_TRUE(c2.elapsed_ms.has_value());
    EXPECT_EQ(refused.name, "shell_exec");
    EXPECT_EQ(refused.error, "Tool skipped: bloqueado");
    // A refused call never ran, so it has no duration. The failed call below did run: it has one,
    // although its empty error text is sent as no error at all.
    EXPECT_EQ(refused.elapsed_ms, std::nullopt);
    EXPECT_EQ(s4.name, "fail_tool");
    EXPECT_EQ(failed.error, std::nullopt);
    EXPECT_TRUE(failed.elapsed_ms.has_value());

    // The logger writes once per run, not once per tool call. The scripted turns carry no usage,
    // hence the zeros.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, "delegate_analyst completed (in=0, out=0)");
}

TEST(SubAgents, LoggerLinesByHowTheRunEnded) {
    RecordingLog log;
    lumora::chat::SubAgentLogger logger("delegate_researcher", log.sink());
    RunUsage usage;
    usage.input_tokens = 3;
    usage.output_tokens = 4;
    // The ending picks the wording: a normal end says "completed", as in the test above, other
    // stop reasons say "finished:" with their name, an abort gives its cause text at WARN, and an
    // error says "errored:" with the error's message.
    logger.on_run_finish(RunId{}, StopReason::max_tokens(), usage, {});
    // The quote inside the reason checks that free text is printed quoted and escaped, so x"y
    // appears as "x\"y" in the line.
    logger.on_run_finish(RunId{}, StopReason::other("x\"y"), usage, {});
    logger.on_run_finish(RunId{}, StopReason::aborted("deadline", StopReason::AbortCause::Deadline), usage, {});
    logger.on_run_error(RunId{}, AgentError::max_iterations_exceeded(15));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].message, "delegate_researcher finished: MaxTokens (in=3, out=4)");
    EXPECT_EQ(lines[0].level, "INFO");
    EXPECT_EQ(lines[1].message, R"(delegate_researcher finished: Other("x\"y") (in=3, out=4))");
    EXPECT_EQ(lines[2].message, "delegate_researcher aborted: deadline (in=3, out=4)");
    EXPECT_EQ(lines[2].level, "WARN");
    EXPECT_EQ(lines[3].message, "delegate_researcher errored: agent loop exceeded max iterations (15)");
    EXPECT_EQ(lines[3].module, "sub_agent");
}

}  // namespace
}  // namespace tooling_test
