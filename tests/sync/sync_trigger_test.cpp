/*
 * Checks the trigger with a lambda in place of the real pipeline, so both directions are visible:
 * which kind a typed name turns into, and how a run's result or failure comes back to the caller.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/sync_trigger.h"

namespace {

using lumora::sync::IntegrationKind;
using lumora::sync::IntegrationSyncTrigger;
using lumora::sync::TriggeredRun;
using lumora::sync::TriggeredRunFailure;

TEST(SyncTrigger, AcceptsTheFiveNamesInAnyCaseAndReportsTheRun) {
    // Filled by the lambda through a reference, so it shows which calls reached the runner and in
    // what order.
    std::vector<IntegrationKind> runs;
    IntegrationSyncTrigger trigger([&](IntegrationKind kind) -> std::expected<TriggeredRun, TriggeredRunFailure> {
        runs.push_back(kind);
        TriggeredRun run;
        run.errors = {"one failed"};
        run.items_synced = 3;
        run.items_deleted = 1;
        run.items_indexed = 2;
        run.items_embedded = 2;
        run.duration = std::chrono::milliseconds(1500);
        return run;
    });
    auto result = trigger.trigger_integration_sync("OneDrive");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->integration, "onedrive");
    EXPECT_EQ(result->errors, std::vector<std::string>{"one failed"});
    EXPECT_EQ(result->items_synced, 3u);
    EXPECT_EQ(result->items_deleted, 1u);
    // The run's 1500 ms come back as fractional seconds, 1.5, not cut to 1.
    EXPECT_DOUBLE_EQ(result->duration_secs, 1.5);
    ASSERT_TRUE(trigger.trigger_integration_sync("FILES"));
    EXPECT_EQ(runs, (std::vector<IntegrationKind>{IntegrationKind::OneDrive, IntegrationKind::Files}));

    // Case is forgiven but spaces are not: " email" and "teams " are refused, and the message
    // quotes the input unchanged, even when empty.
    for (const char* refused : {"calendar", " email", "teams ", ""}) {
        auto outcome = trigger.trigger_integration_sync(refused);
        ASSERT_FALSE(outcome) << refused;
        EXPECT_EQ(outcome.error(),
                  std::string("Unknown integration: '") + refused + "'. Valid: email, teams, onenote, onedrive, files");
    }
    // Still the two runs from above: a refused name never reaches the runner.
    EXPECT_EQ(runs.size(), 2u);
}

// The failure's kind picks the text. Cancelled and AlreadyRunning drop the pipeline's own message,
// while Other keeps it after "Sync failed: ".
TEST(SyncTrigger, PipelineFailuresBecomeTheTriggersTexts) {
    const struct {
        TriggeredRunFailure failure;
        const char* text;
    } cases[] = {
        {{TriggeredRunFailure::Kind::Cancelled, "Pipeline cancelled"}, "Sync cancelled"},
        {{TriggeredRunFailure::Kind::AlreadyRunning, "Pipeline already running"}, "Sync for 'teams' is already running"},
        {{TriggeredRunFailure::Kind::Other, "Provider not found: teams"}, "Sync failed: Provider not found: teams"},
    };
    for (const auto& c : cases) {
        IntegrationSyncTrigger trigger(
            [&](IntegrationKind) -> std::expected<TriggeredRun, TriggeredRunFailure> { return std::unexpected(c.failure); });
        // Asked for as "Teams", yet the already-running text says 'teams': it uses the normalised
        // name, not the caller's spelling.
        auto outcome = trigger.trigger_integration_sync("Teams");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.text);
    }
}

}  // namespace
