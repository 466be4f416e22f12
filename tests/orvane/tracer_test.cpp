/*
 * Writes agent events through a JsonTracer into a file in a temporary folder and reads the file
 * back, one JSON object per line. The tests call the hooks directly, except for the last, which
 * lets an engine drive them to check their order. They cover file modes, exact line contents,
 * redaction, the size bound and the behaviour when writing fails. Where whole lines are compared,
 * a fixed clock gives a known time stamp.
 */
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/json_tracer.h"
#include "orvane/secret_redaction.h"
#include "support/scripted_agent_model.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace orvane_test {
namespace {

// getline drops the line break, so the size of the result is the number of trace lines. A file
// that cannot be opened gives an empty list.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Static, because the tracers are given a reference to it: it must outlive each of them. The fixed
// value is why the expected lines can spell out ts_ms.
testing_support::FakeClock& fixed_clock() {
    static testing_support::FakeClock clock(core::SystemTime(std::chrono::milliseconds(1704067200123)));
    return clock;
}

TEST(JsonTracer, WritesOneSortedCompactLinePerEventInAPrivateFile) {
    testing_support::TempDir dir;
    auto path = dir.path() / "traces" / "orvane_trace_1.ndjson";
    // The folder "traces" does not exist yet; opening creates it, which the second mode check
    // below relies on.
    auto tracer = JsonTracer::open_trace_file(path, fixed_clock());
    ASSERT_TRUE(tracer) << tracer.error().message();

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone, and for the folder also search.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The two halves have different digits, so a swap of hi and lo would show in the expected id.
    RunId run;
    run.hi = 0x0123456789abcdefULL;
    run.lo = 0x0011223344556677ULL;
    (*tracer)->on_event(chunk::StepStarted{run, run, 2});
    (*tracer)->on_event(chunk::TextDelta{"héllo\n"});
    (*tracer)->on_event(chunk::ToolCallFinished{"c1", "t", core::Json{{"b", 1}, {"a", 2}}});
    (*tracer)->on_event(chunk::TurnFinished{StopReason::end_turn(), std::nullopt, RunUsage{1, 2, 0, 0, 0, 0, 9}});
    (*tracer)->on_event(chunk::ToolResult{"c1", ToolOutput{{TextPart{"a"}, ImagePart{Source{UrlSource{"u"}}}, TextPart{"b"}}, true}, run, run});
    (*tracer)->on_run_finish(run, StopReason::aborted("cancelled by caller", StopReason::AbortCause::UserCancel), {}, {});
    (*tracer)->on_run_error(run, AgentError::from_model(ModelError::permanent(core::Error("boom"))));

    // The tracer is still open here, so each event must have reached the file by the time its hook
    // returns.
    auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), 7u);
    const std::string id = "01234567-89ab-cdef-0011-223344556677";
    // Keys are in byte order at every level, whatever order the event's fields have, and `schema`
    // and `ts_ms` are part of the line.
    EXPECT_EQ(lines[0], R"({"iteration":2,"kind":"step_started","run_id":")" + id + R"(","schema":1,"step_id":")" + id +
                            R"(","ts_ms":1704067200123})");
    // `chars` counts bytes: é takes two in UTF-8, so 1 + 2 + 3 + 1 = 7. The é is written as it is,
    // while the line break is escaped, which keeps the event on one line.
    EXPECT_EQ(lines[1], R"({"chars":7,"kind":"text_delta","schema":1,"text":"héllo\n","ts_ms":1704067200123})");
    EXPECT_EQ(lines[2], R"({"args":{"a":2,"b":1},"call_id":"c1","kind":"tool_call_finished","name":"t","schema":1,"ts_ms":1704067200123})");
    // A missing service tier is written as null, not left out. The 9 at the end of the RunUsage
    // above has no key in this line.
    EXPECT_EQ(lines[3],
              R"({"kind":"turn_finished","reason":{"kind":"end_turn"},"schema":1,"service_tier":null,"ts_ms":1704067200123,)"
              R"("usage":{"cache_creation_1h_tokens":0,"cache_creation_5m_tokens":0,"cache_creation_input_tokens":0,)"
              R"("cached_input_tokens":0,"input_tokens":1,"output_tokens":2}})");
    // The body joins the text parts with a line break and passes over the image; is_error becomes
    // the outcome.
    EXPECT_NE(lines[4].find(R"("body":"a\nb")"), std::string::npos);
    EXPECT_NE(lines[4].find(R"("outcome":"error")"), std::string::npos);
    EXPECT_NE(lines[5].find(R"("reason":{"detail":"cancelled by caller","kind":"aborted"})"), std::string::npos);
    EXPECT_NE(lines[6].find(R"("error":"model error: boom","kind":"run_error")"), std::string::npos);

    // Reopening appends.
    tracer->reset();
    auto again = JsonTracer::open_trace_file(path, fixed_clock());
    ASSERT_TRUE(again);
    (*again)->on_event(chunk::RedactedReasoning{"xyz"});
    // Seven lines from the first tracer and one from the second; a file truncated at opening would
    // hold just one.
    EXPECT_EQ(lines_of(path).size(), 8u);
}

TEST(JsonTracer, RedactsCredentialsInArgumentsTextsAndResults) {
    testing_support::TempDir dir;
    auto path = dir.path() / "t.ndjson";
    auto tracer = JsonTracer::open_trace_file(path, fixed_clock());
    ASSERT_TRUE(tracer);
    RunId run = Uuid::random();
    (*tracer)->before_tool_call(run, run, "http",
                                core::Json{{"url", "https://x"},
                                           {"headers", {{"Authorization", "Bearer abc123"}, {"api-key", "k-999"}}},
                                           {"max_tokens", 5}});
    (*tracer)->after_tool_call(run, run, "shell", core::Json{{"cmd", "curl -H 'Authorization: Bearer zzz' x"}},
                               new_text_tool_result(R"({"access_token": "tok-1", "user": "ana"})"));
    // The two hooks give one line each. The secrets sit in different places: under a header key,
    // inside a shell command, and in JSON that is itself the text of a tool result.
    auto text = lines_of(path);
    ASSERT_EQ(text.size(), 2u);
    for (const char* secret : {"abc123", "k-999", "zzz", "tok-1"})
        EXPECT_EQ(text[0].find(secret) == std::string::npos && text[1].find(secret) == std::string::npos, true)
            << secret;
    // Redaction must not eat harmless data: max_tokens contains the word token but keeps its
    // number, and the user name next to the access token stays.
    EXPECT_NE(text[0].find(R"("max_tokens":5)"), std::string::npos);
    EXPECT_NE(text[1].find("ana"), std::string::npos);
    // The value ends at the line break, so the next line is kept.
    EXPECT_EQ(redact_text("x-api-key: s3cr3t\nnext"), "x-api-key: [redacted]\nnext");
}

// A long answer or a large tool result costs its trace no more than the bound: each text is cut with a note, and
// the streamed deltas past the bound are counted in one line when the turn ends.
TEST(JsonTracer, KeepsEveryTextAndTheStreamedAnswerWithinItsBound) {
    testing_support::TempDir dir;
    auto path = dir.path() / "traces" / "bounded.ndjson";
    auto tracer = JsonTracer::open_trace_file(path, fixed_clock(), 1000);
    ASSERT_TRUE(tracer) << tracer.error().message();
    RunId run;
    const std::string big(5000, 'x');
    for (int i = 0; i < 400; ++i) (*tracer)->on_event(chunk::TextDelta{"palabra "});  // 3,200 bytes
    (*tracer)->on_event(chunk::TurnFinished{StopReason::end_turn(), std::nullopt, RunUsage{}});
    (*tracer)->on_event(chunk::ToolResult{"c1", ToolOutput{{TextPart{big}}, false}, run, run});
    (*tracer)->after_tool_call(run, run, "t", core::Json{{"q", big}}, ToolOutput{{TextPart{big}}, false});

    // `traced` sums the text bytes of the delta lines, while `bytes` counts whole lines with the
    // JSON around the text.
    std::size_t delta_lines = 0, traced = 0, bytes = 0;
    std::string omitted, result;
    for (const auto& line : lines_of(path)) {
        bytes += line.size();
        auto json = nlohmann::json::parse(line);
        if (json["kind"] == "text_delta") {
            ++delta_lines;
            traced += json["chars"].get<std::size_t>();
        }
        if (json["kind"] == "deltas_omitted") omitted = line;
        if (json["kind"] == "after_tool_call") result = json["result"].get<std::string>();
    }
    // Each delta has 8 bytes, so 125 of them fill the bound of 1000 exactly. The other 275 are not
    // written one by one but counted: 275 * 8 = 2200.
    EXPECT_EQ(traced, 1000u) << "deltas are traced up to the bound";
    EXPECT_EQ(delta_lines, 125u);
    EXPECT_NE(omitted.find(R"("text_chars":2200,"text_deltas":275)"), std::string::npos) << omitted;
    // The cut keeps the start of the text unchanged and puts the note after it, naming both the
    // bound and the full size.
    EXPECT_EQ(result.substr(0, 1000), big.substr(0, 1000));
    EXPECT_NE(result.find("[trace cut at 1000 of 5000 bytes]"), std::string::npos) << result;
    // The limit leaves room for the JSON: a delta line takes 82 bytes for its 8 bytes of text, so
    // 125 of them already need 10,250.
    EXPECT_LT(bytes, 25'000u) << "the whole trace stays near its bound";
}

TEST(JsonTracer, ReportsTheFirstWriteFailureOnceAndNeverFailsTheRun) {
    // A trace file is a regular file of ours (a device such as /dev/full is refused at open), so the writes fail
    // here through the file-size limit: the file already holds as many bytes as the limit allows, and every write
    // past it fails with EFBIG (the captured standard error stays far below it).
    testing_support::TempDir dir;
    const auto path = dir.path() / "full.ndjson";
    constexpr std::size_t limit = 1 << 20;
    std::ofstream(path, std::ios::binary) << std::string(limit, ' ');
    // Opened before the limit is lowered, so it is the later writes that fail and not the opening.
    auto tracer = JsonTracer::open_trace_file(path, fixed_clock());
    ASSERT_TRUE(tracer);
    EXPECT_FALSE(JsonTracer::open_trace_file("/dev/null", fixed_clock()));
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, write returns the error
    // instead, which is the case under test.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    struct rlimit bounded = previous;
    bounded.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &bounded), 0);
    testing::internal::CaptureStderr();
    (*tracer)->on_event(chunk::TextDelta{"a"});
    (*tracer)->on_event(chunk::TextDelta{"b"});
    auto err = testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
    // rfind with position 0 tests for a prefix; the system's own error text follows it and is not
    // compared.
    EXPECT_EQ(err.rfind("JsonTracer IO failure (further errors suppressed): write: ", 0), 0u) << err;
    // Two events failed but there is one line break, so the second failure was silent.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(JsonTracer, TracesAWholeRunInHookOrder) {
    testing_support::TempDir dir;
    auto path = dir.path() / "run.ndjson";
    // No clock is passed, as only the kinds are compared here.
    auto tracer = JsonTracer::open_trace_file(path);
    ASSERT_TRUE(tracer);
    auto model = std::make_shared<ScriptedModel>(
        std::vector<ModelStep>{tool_step("c", "t", core::Json::object()), text_step("fin")});
    RunOptions options;
    options.middlewares = {*tracer};
    Engine engine(model, registry_of({std::make_shared<RecordingTool>("t")}), test_runtime());
    // run() hands back a stream, and draining it carries the run to its end, so the file is
    // complete before it is read.
    drain(*engine.run({Message::user_text("x")}, options));
    std::vector<std::string> kinds;
    for (const auto& line : lines_of(path)) kinds.push_back(nlohmann::json::parse(line).at("kind"));
    // The run has two steps: the first asks for the tool, the second answers. tool_call_started
    // and tool_call_finished describe the call as the model streams it, so they come before
    // turn_finished; the tool itself runs between before_tool_call and after_tool_call, and its
    // tool_result event follows.
    EXPECT_EQ(kinds, (std::vector<std::string>{"run_started", "step_started", "chat_request", "tool_call_started",
                                               "tool_call_finished", "turn_finished", "before_tool_call",
                                               "after_tool_call", "tool_result", "step_finished", "step_started",
                                               "chat_request", "text_delta", "turn_finished", "step_finished",
                                               "run_finished"}));
}

}  // namespace
}  // namespace orvane_test
