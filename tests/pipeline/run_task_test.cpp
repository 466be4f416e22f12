/*
 * Drives the pipeline's run entry point through a real coordinator and checks both the result it
 * returns and the events it sends, for a completed run, a failure before the start and a
 * cancellation. The fixture supplies a context that registers a local-files provider over a test
 * folder and records events in a sink that the assertions then read. Two plain tests need no
 * fixture: they check how a result becomes JSON and how an integration argument is parsed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "core/json/writer.h"
#include "pipeline/files_registration.h"
#include "pipeline/pipeline_run_task.h"
#include "pipeline_fixture.h"
#include "support/recording_event_sink.h"

namespace {

using namespace lumora;
using pipeline::PipelineTrigger;
using sync::IntegrationKind;

class RunTask : public pipeline_test::PipelineTest {
protected:
    // The returned context holds raw pointers to the coordinator and fixture members, and its
    // callback captures `this`, so it must not outlive either.
    pipeline::RunTaskContext context(pipeline::PipelineCoordinator& coordinator) {
        pipeline::RunTaskContext context;
        context.coordinator = &coordinator;
        context.events = &events_;
        context.task_pool = &tasks_;
        context.emit_interval = std::chrono::milliseconds(1);
        // The kind is ignored: whatever integration is asked for, the local-files provider over
        // the test folder is registered.
        context.register_provider = [this](pipeline::PipelineCoordinator& c, IntegrationKind) -> core::Result<void> {
            config::AppConfig config;
            config::FolderConfig folder_config;
            folder_config.path = folder().string();
            folder_config.name = "Docs";
            config.folders = {folder_config};
            sync::FileProcessing processing;
            processing.extraction.blocking_pool = blocking_.get();
            processing.extraction.settings.containment = extract::Containment::InProcess;
            processing.task_pool = &tasks_;
            pipeline::register_local_files_provider(c, config, pool_, queue_, processing);
            return {};
        };
        return context;
    }
    testing_support::RecordingEventSink events_;
};

TEST_F(RunTask, AnnouncesTheRunForwardsProgressAndReportsTheResult) {
    // Five files with differing text; this count is what the synced, indexed and embedded totals
    // of 5 below come from.
    for (int i = 0; i < 5; ++i) write("doc" + std::to_string(i) + ".txt", "Documento número " + std::to_string(i));
    auto coordinator = this->coordinator();
    auto response = pipeline::run_pipeline_task(context(*coordinator), IntegrationKind::Files, PipelineTrigger::Command);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(events_.named("pipeline://started").size(), 1u);
    const auto completed = events_.named("pipeline://completed");
    ASSERT_EQ(completed.size(), 1u);
    auto shown = completed[0].payload;
    // The duration varies from run to run, so it is zeroed in a copy to let the whole record be
    // compared as one string, field order included.
    shown["duration_ms"] = 0;
    EXPECT_EQ(core::json::write_record(shown),
              R"({"integration":"files","success":true,"items_synced":5,"items_deleted":0,"items_indexed":5,)"
              R"("items_embedded":5,"items_skipped":0,"items_failed":0,"duration_ms":0,"errors":[],"skipped":[],)"
              R"("partial":false})");
    const auto progress = events_.named("pipeline://progress");
    // Must stop the test when it fails, since back() on an empty list is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().payload["pipelinePhase"], "completed");
    // Only neighbours are compared, so a state may come back later as long as something different
    // was sent in between.
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_NE(progress[i].payload, progress[i - 1].payload) << "an unchanged state is sent once";
    }
    // Once the run is over the status is back to idle with zero counters, although the last
    // progress event said "completed".
    EXPECT_EQ(core::json::write_record(pipeline::pipeline_status_response(*coordinator, IntegrationKind::Files)),
              R"({"is_running":false,"phase":"Idle","current":0,"total":0,"message":"","elapsed_secs":0.0})");
}

// A run that ended without an error but with items it could not store or embed is reported as such: `success` (what
// the window's warning of failed items goes by) with `partial`.
TEST(RunTaskResponse, ARunWithFailedItemsIsReportedPartial) {
    struct Case {
        std::uint64_t failed;
        std::vector<std::string> errors;
        bool success;
        bool partial;
    };
    // An error text turns `success` off, while a non-zero failed count turns `partial` on: one
    // failed item without errors gives true and true, two with an error give false and true.
    for (const auto& c : {Case{0, {}, true, false}, Case{1, {}, true, true}, Case{2, {"Storage error: x"}, false, true}}) {
        pipeline::PipelineResult result;
        result.items_failed = c.failed;
        result.errors = c.errors;
        const auto response = pipeline::pipeline_result_response("teams", result);
        EXPECT_EQ(response["success"], c.success) << c.failed;
        EXPECT_EQ(response["partial"], c.partial) << c.failed;
        EXPECT_EQ(response["items_failed"], c.failed);
    }
}

TEST_F(RunTask, FailuresBeforeTheRunSendNoEvent) {
    auto coordinator = this->coordinator();
    auto ctx = context(*coordinator);
    // Replaces the fixture's registration with one that fails. The task passes its message on
    // behind the prefix "Sync failed: ".
    ctx.register_provider = [](pipeline::PipelineCoordinator&, IntegrationKind) -> core::Result<void> {
        return core::fail("Calendar is real-time only and cannot be synced via the pipeline");
    };
    auto failed = pipeline::run_pipeline_task(ctx, IntegrationKind::Files, PipelineTrigger::Scheduler);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Sync failed: Calendar is real-time only and cannot be synced via the pipeline");
    // Not even "started" is sent, so registration has to succeed before the run is announced.
    EXPECT_TRUE(events_.events().empty());
}

TEST_F(RunTask, ACancelledRunIsReportedAsCancelled) {
    write("a.txt", "Texto");
    // Signals that the run has reached embedding. A promise can be set only once, so the hook
    // below must run once; the single file keeps it to one batch.
    std::promise<void> embedding;
    // Holds the run inside embedding until its token is cancelled, which leaves time for the
    // second start and the cancel below.
    generator_->before_batch = [&](int, const core::CancellationToken& token) -> core::Result<void> {
        embedding.set_value();
        (void)token.wait_for(std::chrono::seconds(20));  // hang guard
        return core::fail(store::EmbeddingError::Cancelled, "Embedding cancelled");
    };
    auto coordinator = this->coordinator();
    // The call blocks until the run ends, so it needs its own thread. If an assertion returns
    // early, the future's destructor waits for that thread while the promise and coordinator,
    // declared earlier, still exist.
    auto running = std::async(std::launch::async, [&] {
        return pipeline::run_pipeline_task(context(*coordinator), IntegrationKind::Files, PipelineTrigger::Command);
    });
    // Without this wait the second call could get in first and the refusal would depend on timing.
    embedding.get_future().wait();
    auto refused = pipeline::run_pipeline_task(context(*coordinator), IntegrationKind::Files, PipelineTrigger::Command);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Pipeline already running");
    EXPECT_TRUE(coordinator->cancel(IntegrationKind::Files));
    auto ended = running.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(), "Pipeline cancelled");
    EXPECT_EQ(events_.named("pipeline://cancelled").size(), 1u);
    EXPECT_TRUE(events_.named("pipeline://failed").empty());
    // Still one after two calls: the refused start announced nothing.
    EXPECT_EQ(events_.named("pipeline://started").size(), 1u);
    // The job was not marked failed: it is offered again next time.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files WHERE embedding_error IS NULL AND has_embeddings = 0"), 1);
}

TEST(IntegrationArgument, OnlyThePipelineSourcesExactly) {
    EXPECT_EQ(pipeline::parse_integration_arg("onedrive").value(), IntegrationKind::OneDrive);
    for (const char* bad : {"calendar", "Files", "one_drive", ""}) {
        auto parsed = pipeline::parse_integration_arg(bad);
        ASSERT_FALSE(parsed);
        // The rejected text is repeated unchanged in the message, so "Files" gives "Unknown
        // integration: Files"; matching is case-sensitive.
        EXPECT_EQ(parsed.error().message(), std::string("Unknown integration: ") + bad);
    }
}

}  // namespace
