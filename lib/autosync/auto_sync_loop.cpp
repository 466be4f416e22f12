#include "autosync/auto_sync_loop.h"

#include <fmt/format.h>

#include "core/concurrency/deadline.h"
#include "log/logger.h"

namespace lumora::autosync {

namespace {

constexpr std::string_view kLoopLog = "scheduler";

}  // namespace

void process_auto_sync_tick(SyncScheduler& scheduler, const RunScheduledSync& run) {
    if (scheduler.is_paused() || scheduler.is_held()) return;
    for (const auto kind : scheduler.due_integrations(scheduler.now())) {
        if (scheduler.is_held()) return;  // data is being cleared: the rest waits for the release
        const auto name = integration_display_name(kind);
        log::info(kLoopLog, fmt::format("Triggering auto-sync for {}", name));
        scheduler.send_event(scheduler::SyncStarted{kind});
        std::expected<void, std::string> outcome = std::unexpected(std::string("no run function"));
        try {
            if (run) outcome = run(kind);
        } catch (const std::exception& e) {
            outcome = std::unexpected(std::string(e.what()));
        }
        // A run stopped because data is being cleared is no failure of the source.
        const bool held = scheduler.is_held();
        if (outcome) {
            scheduler.record_success(kind);
        } else if (outcome.error().starts_with("skipped:") || held) {
            log::info(kLoopLog, fmt::format("Auto-sync skipped for {}: {}", name, outcome.error()));
            scheduler.record_skip(kind);
        } else {
            log::warn(kLoopLog, fmt::format("Auto-sync failed for {}: {}", name, outcome.error()));
            scheduler.record_failure(kind);
        }
        // While held, the stored state is re-read at the release; a save now could bring back cleared schedules.
        if (!held) (void)scheduler.save_state();
    }
}

void run_auto_sync_loop(std::shared_ptr<SyncScheduler> scheduler, RunScheduledSync run,
                        std::chrono::milliseconds tick) {
    log::info(kLoopLog, "Starting auto-sync scheduler");
    const auto& clock = scheduler->clock();
    const auto& stop = scheduler->stop_token();
    auto next_tick = clock.steady_now();
    for (;;) {
        if (stop.is_cancelled() || !clock.sleep_until(next_tick, stop)) {
            log::info(kLoopLog, "Scheduler shutting down");
            return;
        }
        process_auto_sync_tick(*scheduler, run);
        next_tick = core::saturating_add(next_tick, tick);
    }
}

}  // namespace lumora::autosync
