// The video tool's handler, the tools offered to a run under the feature switches, and the route table's wrapper.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "recording_operations.h"
#include "tools/internal_servers.h"
#include "tools/tool_error.h"

namespace {

using namespace lumora::tools;
using tools_test::parse;

// Runs tools through their routes and handlers over recording doubles, then checks the returned
// text, the request that reached the double and the log lines. The cases declared here pair raw
// argument JSON with the size and duration expected in the generator's request. The offer tests
// flip feature switches on servers built once per test and collect the tool names again after each
// change. The last tests cover the route table itself: replacing a route, and turning bad
// arguments into protocol errors.
struct VideoCase {
    std::string arguments;
    std::string size;
    std::string seconds;
};

// The duration goes to the nearest of 4, 8 and 12, and a tie goes down: 6 gives 4 and 7 gives 8,
// while 10 gives 8 and 11 gives 12. Missing and null arguments both take the defaults.
TEST(VideoTool, SizeAndDurationAreSettled) {
    const VideoCase cases[] = {
        {R"({"prompt":"p"})", "1280x720", "4"},
        {R"({"prompt":"p","size":null,"n_seconds":null})", "1280x720", "4"},
        {R"({"prompt":"p","size":"720x1280","n_seconds":0})", "720x1280", "4"},
        {R"({"prompt":"p","size":"1024x1792","n_seconds":5})", "1024x1792", "4"},
        {R"({"prompt":"p","size":"1792x1024","n_seconds":6})", "1792x1024", "4"},
        {R"({"prompt":"p","n_seconds":7})", "1280x720", "8"},
        {R"({"prompt":"p","n_seconds":10})", "1280x720", "8"},
        {R"({"prompt":"p","n_seconds":11})", "1280x720", "12"},
        {R"({"prompt":"p","n_seconds":255})", "1280x720", "12"},
    };
    for (const auto& c : cases) {
        // A new double for each case, so the single recorded body belongs to this call.
        auto video = std::make_shared<tools_test::RecordingVideo>();
        auto table = videogen_tool_schemas(video, tools_test::RecordedLog{}.sink());
        auto text = table.find("generate_video")->run(parse(c.arguments), core::CancellationToken::never());
        // An ASSERT, because the checks below index into the bodies and a call that failed would
        // have recorded none.
        ASSERT_TRUE(text) << c.arguments;
        ASSERT_EQ(video->bodies.size(), 1u);
        // The duration is handed on as text, although it arrives as a number.
        EXPECT_EQ(video->bodies[0], (VideoCreateBody{"sora-2", "p", c.size, c.seconds})) << c.arguments;
    }
}

TEST(VideoTool, ResultTextsAndLogLines) {
    auto video = std::make_shared<tools_test::RecordingVideo>();
    tools_test::RecordedLog log;
    const auto never = core::CancellationToken::never();

    // The keys come out sorted and the count is that of the two paths the double returns.
    EXPECT_EQ(handle_generate_video(*video, {"p", std::nullopt, std::nullopt}, never, log.sink()),
              "{\n  \"count\": 2,\n  \"message\": \"Video generado exitosamente. El sistema lo incrusta "
              "automáticamente, no incluyas HTML ni enlaces en tu respuesta.\",\n  \"success\": true,\n  \"type\": "
              "\"video_generation\",\n  \"video_paths\": [\n    \"/v/one.mp4\",\n    \"/v/two.mp4\"\n  ]\n}");
    EXPECT_EQ(log.take(), std::vector<std::string>{"INFO videogen: Generating video: p"});

    // Sizes are matched exactly: different case or a leading blank is refused, and an empty string
    // is an error and does not select the default as a missing size does.
    for (std::string size : {"1280X720", " 1280x720", ""}) {
        EXPECT_EQ(handle_generate_video(*video, {"p", size, std::nullopt}, never, log.sink()),
                  tool_error_json("Invalid video size '" + size +
                                  "'. Valid sizes: 720x1280, 1280x720, 1024x1792, 1792x1024"));
        EXPECT_EQ(log.take().size(), 1u);  // the INFO line comes before the check
    }
    // Still the one body from the first call, so a refused size does not reach the generator.
    EXPECT_EQ(video->bodies.size(), 1u);

    video->failure = "quota exceeded";
    // An empty prompt is passed on like any other. The generator's error appears in both the
    // answer and the log, with the same wording.
    EXPECT_EQ(handle_generate_video(*video, {"", std::nullopt, std::nullopt}, never, log.sink()),
              tool_error_json("Video generation failed: quota exceeded"));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"INFO videogen: Generating video: ",
                                                    "ERROR videogen: Video generation failed: quota exceeded"}));
}

TEST(VideoTool, PromptExcerptEndsOnAWholeCharacter) {
    auto video = std::make_shared<tools_test::RecordingVideo>();
    tools_test::RecordedLog log;
    // After 99 single bytes, byte 100 is the first half of an á. The expected excerpt therefore
    // stops at 99 bytes and does not split the character.
    std::string prompt(99, 'a');
    for (int i = 0; i < 200; ++i) prompt += "\xC3\xA1";  // á
    handle_generate_video(*video, {prompt, std::nullopt, std::nullopt}, core::CancellationToken::never(), log.sink());
    EXPECT_EQ(log.take()[0], "INFO videogen: Generating video: " + std::string(99, 'a'));
    // Just the log line is shortened; the generator gets all 99 + 400 = 499 bytes.
    EXPECT_EQ(video->bodies[0].prompt, prompt);
}

// The members depend on their order: servers is built from the three above it and destroyed before
// them, so the pool outlives the servers that point to it.
struct OfferFixture : ::testing::Test {
    core::BlockingPool pool{1};
    tools_test::AllServers all;
    // Kept by the fixture as well as by the servers, so that a test can hold the lock itself.
    std::shared_ptr<FeatureSwitches> switches = std::make_shared<FeatureSwitches>(EnabledFeatures{});
    std::shared_ptr<const InternalServers> servers =
        build_internal_servers(all.handles(&pool, tools_test::RecordedLog{}.sink()), switches);

    // Collects afresh at every call, so the result reflects the switches as they stand now.
    std::vector<std::string> offered() {
        std::vector<std::string> names;
        for (const auto& tool : collect_mcp_tools(*servers)) names.push_back(tool.name);
        return names;
    }
    bool offers(std::string_view name) {
        auto names = offered();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

TEST_F(OfferFixture, IntegrationSwitchesChooseTheMicrosoft365Tools) {
    set_enabled_features(*servers, EnabledFeatures{false, false, false, false, true, true});
    for (auto name : {"search_calendar", "search_meeting_transcript", "search_emails", "search_messages", "search_notes"})
        EXPECT_FALSE(offers(name)) << name;
    // Still offered with the first four switches off, so it does not depend on them.
    EXPECT_TRUE(offers("sync_integration"));

    // Turning off just the first switch removes the calendar tools and the transcript tools
    // together.
    set_enabled_features(*servers, EnabledFeatures{false, true, true, true, true, true});
    for (auto name : {"search_calendar", "get_event_details", "list_meeting_transcripts",
                      "get_meeting_transcript_segment", "search_meeting_transcript"})
        EXPECT_FALSE(offers(name)) << name;
    for (auto name : {"search_emails", "get_email_content", "get_message_content", "get_note_content"})
        EXPECT_TRUE(offers(name)) << name;
    // Absent even though mail tools are on, so no switch setting used here brings it in.
    EXPECT_FALSE(offers("get_email_thread"));

    // The last two switches govern people search and web search; the tools in the loop below stay
    // on offer without them.
    set_enabled_features(*servers, EnabledFeatures{true, true, true, true, false, false});
    EXPECT_FALSE(offers("search_people"));
    EXPECT_FALSE(offers("search_web"));
    for (auto name : {"shell_exec", "generate_image", "generate_video", "scheduler_list"}) EXPECT_TRUE(offers(name));
    EXPECT_EQ(get_enabled_features(*servers), (EnabledFeatures{true, true, true, true, false, false}));
}

TEST_F(OfferFixture, TheOfferComesInRegistrationOrderEveryTime) {
    set_enabled_features(*servers, EnabledFeatures{true, true, true, true, true, true});
    auto names = offered();
    ASSERT_EQ(names.size(), 56u);
    // Servers follow one another whole: six file tools, two filesystem tools, then the first
    // document tool.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 9),
              (std::vector<std::string>{"search_files", "read_file", "get_file_info", "list_recent_files",
                                        "list_folder_contents", "get_statistics", "fs_write_file", "fs_edit_file",
                                        "excel_create"}));
    EXPECT_EQ(names.back(), "scheduler_set_enabled");
    // Compares the sequence and not just the set of names.
    EXPECT_EQ(names, offered());
}

TEST_F(OfferFixture, ASwitchChangeWaitsForACollectionInProgress) {
    // Holds the read lock as a collection would, which keeps the writer below waiting.
    auto reading = switches->lock.acquire_read(core::CancellationToken::never());  // a collection in progress
    std::atomic<bool> written{false};
    std::thread writer([&] {
        set_enabled_features(*servers, EnabledFeatures{true, true, true, true, true, true});
        written = true;
    });
    while (switches->lock.waiter_count() == 0) std::this_thread::yield();
    // Checked once the writer is known to be queued, so a false value means that it is blocked and
    // not that its thread has yet to start.
    EXPECT_FALSE(written);
    // Must come before the join: the writer cannot finish while the read lock is held, and joining
    // first would hang.
    reading->unlock();
    writer.join();
    EXPECT_TRUE(offers("search_emails"));
}

TEST(RouteTable, ALaterRouteReplacesTheEarlierOneInPlace) {
    RouteTable table;
    auto text = [](std::string value) {
        // The handler captures the value by copy, since it is called after the lambda that made it
        // has returned.
        return [value](const core::CancellationToken&) { return value; };
    };
    table.add_tool_route(parameterless_route("a", "first", text("1")));
    table.add_tool_route(parameterless_route("b", "b", text("b")));
    table.add_tool_route(parameterless_route("a", "second", text("2")));
    // The second "a" takes the place of the first, so the count stays at two and index 0 still
    // belongs to "a".
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.list()[0].description, "second");
    // std::get throws if the wrapper answered with a protocol error, which would fail the test.
    EXPECT_EQ(std::get<std::string>(call_route(*table.find("a"), std::nullopt, core::CancellationToken::never())), "2");
}

TEST(RouteTable, TheProtocolWrapperAnswersBadArgumentsWithInvalidParameters) {
    auto docs = std::make_shared<tools_test::RecordingDocuments>();
    auto table = document_tool_schemas(docs);
    const auto never = core::CancellationToken::never();
    // Absent arguments are treated as an object with no fields, so the complaint is about the
    // missing path. The code -32602 is the JSON-RPC one for invalid parameters.
    EXPECT_EQ(std::get<ProtocolError>(call_route(*table.find("pdf_read"), std::nullopt, never)),
              (ProtocolError{-32602, "failed to deserialize parameters: missing field `path`"}));
    auto web = websearch_tool_schemas(std::make_shared<tools_test::RecordingWeb>());
    EXPECT_EQ(std::get<ProtocolError>(call_route(*web.find("search_web"), parse(R"({"query":5})"), never)).message,
              "failed to deserialize parameters: invalid type: integer `5`, expected a string");
    EXPECT_EQ(std::get<std::string>(call_route(*table.find("pdf_read"), parse(R"({"path":"/a"})"), never)),
              "ok:pdf_read");
    // Just the valid call was recorded, so the one with bad arguments was answered before it
    // reached the operation.
    EXPECT_TRUE(docs->log->calls().size() == 1);
}

}  // namespace
