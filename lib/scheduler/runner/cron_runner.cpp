/*
 * Drives due tasks from a timer loop: run sleeps until each tick and calls poll_once, which reads
 * the due list, drops the tasks under back-off and hands the rest in turn to run_scheduled_task.
 * The report that comes back either clears the task's back-off or extends it up to the cap. The
 * run lock spans the whole poll, back-off map included.
 */
#include "scheduler/runner/cron_runner.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/time_format.h"
#include "log/logger.h"

namespace lumora::scheduler {

namespace {
constexpr std::string_view kRunnerModule = "cron_runner";
}  // namespace

CronRunner::CronRunner(ScheduledRunServices services, CronRunnerOptions options)
    : services_(std::move(services)), options_(options) {
    // Filled in once here, because both the loop and run_scheduled_task dereference the clock
    // without a test.
    if (!services_.clock) services_.clock = &core::system_clock();
}

void CronRunner::run(const core::CancellationToken& stop) {
    const core::Clock& clock = *services_.clock;
    log::info(kRunnerModule, "Background cron runner started");
    // A fixed grid of ticks: a poll that overruns its interval leaves the missed ticks due, and they fire back to
    // back until the grid has caught up.
    core::SteadyTime next_tick = clock.steady_now();
    while (true) {
        if (stop.is_cancelled() || !clock.sleep_until(next_tick, stop)) {
            log::info(kRunnerModule, "Cron runner shutting down");
            return;
        }
        // Counts from the planned tick, not from the present time. With a 30 s interval and a
        // first poll of 70 s, the ticks of 30 and 60 fire at 70, and the next one waits for 90.
        next_tick = core::saturating_add(next_tick, options_.poll_interval);
        poll_once(stop);
    }
}

std::size_t CronRunner::poll_once(const core::CancellationToken& stop) {
    auto guard = run_lock_.acquire(stop);
    // Without the guard the back-off map must not be touched, so the poll ends before reading
    // anything.
    if (!guard) return 0;
    const core::Clock& clock = *services_.clock;
    const std::string now = core::format_rfc3339(clock.system_now(), core::SecondsDigits::Auto, false);
    auto due = services_.store->get_due_tasks(now);
    if (!due) {
        const auto* cause = due.error().cause();
        log::error(kRunnerModule, fmt::format("Failed to fetch due tasks: {}", cause ? cause->message() : due.error().message()));
        return 0;
    }
    // Tasks still held back after an outcome that could not be written are left for later.
    const core::SteadyTime steady = clock.steady_now();
    std::erase_if(*due, [&](const ScheduledTask& task) {
        auto held = backoff_.find(task.id);
        return held != backoff_.end() && steady < held->second.not_before;
    });
    if (due->empty()) return 0;
    log::info(kRunnerModule, fmt::format("Found {} due task(s)", due->size()));

    std::size_t ran = 0;
    for (const auto& task : *due) {
        if (stop.is_cancelled()) {
            log::info(kRunnerModule, "Cancellation requested, skipping remaining due tasks");
            break;
        }
        const RunReport report = run_scheduled_task(services_, task, stop);
        ++ran;
        // The write decides, not the outcome: a failed run that was recorded also clears the
        // back-off.
        if (report.recorded) {
            backoff_.erase(task.id);
            continue;
        }
        auto held = backoff_.find(task.id);
        // The defaults give 5, 10, 20 and 40 minutes, then 60 because 80 is capped. The delay
        // counts from the end of the run, not from the start of the poll.
        const auto delay = held == backoff_.end() ? options_.first_backoff
                                                  : std::min(held->second.delay * 2, options_.max_backoff);
        backoff_[task.id] = Backoff{core::saturating_add(clock.steady_now(), delay), delay};
        log::warn(kRunnerModule, fmt::format("Task '{}' held back for {} s: its outcome could not be recorded", task.id,
                                        std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
    }
    return ran;
}

}  // namespace lumora::scheduler
