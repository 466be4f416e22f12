// The chat stream event pump: one window event per stream item with its exact payload, the accumulators it keeps,
// the web-search telemetry, and draining until the run's senders are gone.
#include <gtest/gtest.h>

#include <thread>

#include "chat/commands/event_pump.h"
#include "support/recording_event_sink.h"

namespace {

using namespace lumora::chat;
namespace ev = lumora::chat::stream_event;
using core::Json;

// Each expected text is the event name, a space and the dumped payload, so a renamed key or an
// omitted null fails the comparison. Keys come out sorted because the JSON object orders them,
// whatever order the code sets them in. The negative thread id must pass through unchanged.
TEST(CommandsEventPump, EachItemBecomesItsWindowEventWithNullsForAbsentValues) {
    // Two forms are easy to mix up here: a completion's preview is embedded as JSON, so `b, a` is
    // dumped as `a, b`, while an approval's arguments stay a string and their quotes are escaped.
    // The call id of `ToolStarted` does not reach the window.
    const std::pair<ChatStreamEvent, const char*> cases[] = {
        {ev::TextDelta{""}, R"(chat-stream-chunk {"content":"","threadId":-3})"},
        {ev::ReasoningDelta{"pienso"}, R"(chat-stream-reasoning {"content":"pienso","threadId":-3})"},
        {ev::StepStarted{2}, R"(chat-stream-step {"iteration":2,"threadId":-3})"},
        {ev::ModelWaiting{20}, R"(chat-model-waiting {"seconds":20,"threadId":-3})"},
        {ev::ToolStarted{"c1", "search_files", std::nullopt, 0, "ayudante"},
         R"(mcp-tool-start {"data":{"arguments":null,"iteration":0,"sub_agent":"ayudante"},"threadId":-3,"tool_name":"search_files"})"},
        {ev::ToolCompleted{std::nullopt, "read_file", "texto", Json{{"b", 1}, {"a", 2}}, std::nullopt, 7, 1, std::nullopt},
         R"(mcp-tool-complete {"data":{"elapsed_ms":7,"iteration":1,"pipeline_metadata":null,"result_count":null,)"
         R"("result_preview":{"a":2,"b":1},"result_text":"texto","sub_agent":null},"threadId":-3,"tool_name":"read_file"})"},
        {ev::ToolFailed{"shell_exec", std::nullopt, std::nullopt, 0, std::nullopt},
         R"(mcp-tool-error {"data":{"elapsed_ms":null,"iteration":0,"message":null,"sub_agent":null},"threadId":-3,"tool_name":"shell_exec"})"},
        {ev::ApprovalRequested{"a-1", "fs_write_file", R"({"path":"x"})", 0},
         R"(chat-tool-approval-request {"approvalId":"a-1","arguments":"{\"path\":\"x\"}","iteration":0,"threadId":-3,"toolName":"fs_write_file"})"},
    };
    for (const auto& [event, expected] : cases) {
        WindowEvent window = stream_window_event(event, -3);
        EXPECT_EQ(window.name + " " + window.payload.dump(), expected);
    }
    // An empty name means that the window gets no event for this item.
    EXPECT_TRUE(stream_window_event(ev::RunCancelled{}, 1).name.empty());
}

TEST(CommandsEventPump, AccumulatorsPadStepsAndRecordOnlyMainAgentCalls) {
    StreamAccumulators acc;
    accumulate(acc, ev::TextDelta{"a"});
    // Step 3 pads the segments to four, indexes 0 to 3. Step 1 then neither shrinks the list nor
    // moves back in it, so the following "b" lands in the last segment, and the plain text stays
    // "ab".
    accumulate(acc, ev::StepStarted{3});
    accumulate(acc, ev::StepStarted{1});
    accumulate(acc, ev::TextDelta{"b"});
    // This start and its completion carry a sub-agent name, so they leave no trace in
    // `tool_starts` or `tool_results`.
    accumulate(acc, ev::ToolStarted{"c1", "read_file", std::nullopt, 0, std::string("sub")});
    accumulate(acc, ev::ToolCompleted{std::nullopt, "read_file", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      0, std::string("sub")});
    accumulate(acc, ev::ToolStarted{"c2", "search_files", "{}", 1, std::nullopt});
    // A failure goes into the same list as completions, told apart by `stage`, with its text under
    // `error_message`.
    accumulate(acc, ev::ToolFailed{"search_files", "roto", 3, 1, std::nullopt});
    EXPECT_EQ(acc.text.copy(), "ab");
    EXPECT_EQ(acc.text_segments.copy(), (std::vector<std::string>{"a", "", "", "b"}));
    ASSERT_EQ(acc.tool_starts.copy().size(), 1u);
    EXPECT_EQ(acc.tool_starts.copy()[0].dump(), R"({"arguments":"{}","id":"c2","iteration":1,"name":"search_files"})");
    ASSERT_EQ(acc.tool_results.copy().size(), 1u);
    EXPECT_EQ(acc.tool_results.copy()[0].dump(),
              R"({"elapsed_ms":3,"error_message":"roto","iteration":1,"name":"search_files","stage":"error"})");
}

TEST(CommandsEventPump, DrainsEverythingSentBeforeTheSendersWentAwayAndReportsWebSearches) {
    auto channel = chat_stream_channel();
    testing_support::RecordingEventSink sink;
    StreamAccumulators acc;
    std::vector<Json> telemetry;
    // Runs on the pump's thread. `telemetry`, `acc` and `sink` are read here only after `join`, so
    // they need no lock.
    TelemetrySink record = [&](std::string_view event, Json properties) {
        telemetry.push_back(Json{{"event", event}, {"properties", properties}});
    };
    // The thread takes the receiver out of `channel` by reference while this thread takes the
    // sender; they touch different members, and `channel` outlives the join.
    std::thread pump([&] { chat_event_pump(std::move(channel.receiver), acc, 5, sink, record); });
    auto sender = std::move(channel.sender);
    sender.send(ev::TextDelta{"hola"});
    sender.send(ev::ToolCompleted{std::nullopt, "search_web", std::nullopt, Json::array({{{"engine", "brave"}}}),
                                  std::nullopt, 12, 0, std::nullopt});
    // The `_v2` name counts as a web search too, but it has no preview to take the engine from, so
    // its telemetry says null. `scrape_url` below is no search and reports nothing, though its
    // result is accumulated like the others.
    sender.send(ev::ToolCompleted{std::nullopt, "search_web_v2", std::nullopt, std::nullopt, std::nullopt, 1, 0,
                                  std::nullopt});
    sender.send(ev::ToolCompleted{std::nullopt, "scrape_url", std::nullopt, Json::object(), std::nullopt,
                                  std::nullopt, 0, std::nullopt});
    sender.send(ev::RunCancelled{});
    { auto gone = std::move(sender); }
    // The block above destroyed the last sender, which is what lets the pump finish. With a sender
    // still alive, this join would not return.
    pump.join();
    std::string names;
    for (const auto& event : sink.events()) names += event.name + " ";
    EXPECT_EQ(names, "chat-stream-chunk mcp-tool-complete mcp-tool-complete mcp-tool-complete ");
    ASSERT_EQ(telemetry.size(), 2u);
    EXPECT_EQ(telemetry[0].dump(),
              R"({"event":"web_search","properties":{"elapsed_ms":12,"engine":"brave","tool":"search_web"}})");
    EXPECT_EQ(telemetry[1]["properties"]["engine"], nullptr);
    EXPECT_EQ(acc.tool_results.copy().size(), 3u);
}

}  // namespace
