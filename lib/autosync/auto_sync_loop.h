// The auto-sync loop: every tick it starts the integrations that are due, one after another, through the run
// function it was given, and records each outcome in the scheduler (success; a skip when the error text begins
// with "skipped:"; a failure otherwise), saving the state after each. The first tick comes at once; ticks missed
// while runs took long fire at once, one after another. A paused scheduler starts nothing; neither does a held one
// (data being cleared), which also records a run stopped meanwhile as a skip and saves nothing.
//
// Thread-safety: the loop runs on the calling thread until the scheduler's stop token is cancelled; a run in
// progress is never interrupted by it (the token is looked at while waiting for a tick).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "autosync/sync_scheduler.h"

namespace lumora::autosync {

// Runs the integration's synchronisation to its end: nothing on success, otherwise the error text.
using RunScheduledSync = std::function<std::expected<void, std::string>(IntegrationKind)>;

inline constexpr std::chrono::milliseconds kAutoSyncTick{10'000};

void run_auto_sync_loop(std::shared_ptr<SyncScheduler> scheduler, RunScheduledSync run,
                        std::chrono::milliseconds tick = kAutoSyncTick);

// One tick's work (exposed for the loop's tests).
void process_auto_sync_tick(SyncScheduler& scheduler, const RunScheduledSync& run);

}  // namespace lumora::autosync
