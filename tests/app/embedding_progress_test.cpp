#include "state/embedding_progress.h"

#include <gtest/gtest.h>

#include "core/json/writer.h"
#include "support/recording_event_sink.h"

namespace {

using namespace lumora::app;

TEST(EmbeddingProgress, InitialRecordInItsKeyOrder) {
    EmbeddingProgressState state;
    EXPECT_EQ(core::json::write_record(embedding_progress_json(read_embedding_progress(state))),
              R"({"total_files":0,"processed_files":0,"current_file_name":null,"is_generating":false,)"
              R"("percentage":0.0,"current_folder_path":null})");
}

TEST(EmbeddingProgress, SimulatedRunSendsElevenEventsAndStopsAtNinety) {
    EmbeddingProgressState state;
    testing_support::RecordingEventSink sink;
    run_embedding_progress_test(state, &sink, nullptr, std::chrono::milliseconds(0));
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 11U);
    EXPECT_EQ(events[3].payload["processed_files"], 3);
    EXPECT_EQ(events[3].payload["is_generating"], true);
    const auto last = read_embedding_progress(state);
    EXPECT_EQ(last.processed_files, 9U);
    EXPECT_EQ(last.percentage, 90.0);
    EXPECT_FALSE(last.is_generating);
    EXPECT_EQ(last.current_file_name, "test_file_9.txt");
    EXPECT_EQ(events.back().payload["is_generating"], false);
}

}  // namespace
