/*
 * Takes one integration from the check that it is idle to the event that tells its outcome, and
 * builds the JSON answers around it. run_pipeline_task registers a provider, announces the run,
 * then blocks in the coordinator while a background emitter polls the tracker the run writes to.
 * When the run returns, the emitter is stopped and joined before the outcome event goes out, so no
 * progress event follows that one. The coordinator, the event sink and the registration callback
 * must be set in the context; only the task pool may be null.
 */
#include "pipeline/pipeline_run_task.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/concurrency/task_group.h"
#include "log/logger.h"

namespace lumora::pipeline {

namespace {

core::Json integration_payload(std::string_view name) {
    core::Json payload = core::Json::object();
    payload["integration"] = std::string(name);
    return payload;
}

// Sends the tracker's state whenever it changed, until the run is over.
void emit_progress(core::EventSink& events, std::string_view name, const ProgressTracker& tracker,
                   std::chrono::milliseconds interval, const core::CancellationToken& stop) {
    // Empty until the first send, so the first state goes out even if it equals a default
    // snapshot.
    std::optional<ProgressSnapshot> last;
    for (;;) {
        // The stop is read before the snapshot, so the last pass still sees what the run wrote
        // just before it ended. With a 100 ms interval, a count going 10, 40, 90 within one wait
        // is sent once, as 90.
        const bool stopping = stop.wait_for(interval);
        const auto snapshot = tracker.snapshot();
        // These two ends have events of their own, so they are not sent as progress; Completed
        // does go out here.
        if (snapshot.phase == PipelinePhase::Failed || snapshot.phase == PipelinePhase::Cancelled) return;
        // elapsed_secs is left out of the comparison on purpose of the "unchanged" test: it
        // differs in each snapshot of a started tracker and would make every pass send.
        if (!last || last->phase != snapshot.phase || last->current != snapshot.current || last->total != snapshot.total ||
            last->message != snapshot.message) {
            events.emit("pipeline://progress", progress_event(name, snapshot));
            last = snapshot;
        }
        // The run task says when the run is over; the last state is sent before stopping.
        if (stopping) return;
    }
}

}  // namespace

std::string_view trigger_log_module(PipelineTrigger trigger) {
    switch (trigger) {
        case PipelineTrigger::Command: return "pipeline_commands";
        case PipelineTrigger::SyncTrigger: return "sync_trigger";
        case PipelineTrigger::Scheduler: return "scheduler_commands";
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // still warn about a new one.
    return "pipeline_commands";
}

core::Result<sync::IntegrationKind> parse_integration_arg(std::string_view text) {
    // Calendar is not in the list, so its name is refused like an unknown one.
    for (const auto kind : {sync::IntegrationKind::Email, sync::IntegrationKind::Teams, sync::IntegrationKind::OneNote,
                            sync::IntegrationKind::OneDrive, sync::IntegrationKind::Files}) {
        if (sync::integration_display(kind) == text) return kind;
    }
    return core::fail(fmt::format("Unknown integration: {}", text));
}

core::Json pipeline_result_response(std::string_view integration, const PipelineResult& result) {
    core::Json response = core::Json::object();
    response["integration"] = std::string(integration);
    // success and partial are independent: no errors with items_failed at 3 gives true for both.
    response["success"] = result.errors.empty();
    response["items_synced"] = result.items_synced;
    response["items_deleted"] = result.items_deleted;
    response["items_indexed"] = result.items_indexed;
    response["items_embedded"] = result.items_embedded;
    response["items_skipped"] = result.items_skipped;
    response["items_failed"] = result.items_failed;
    // count() drops the unit, so the key holds true only while the duration ticks in milliseconds.
    response["duration_ms"] = static_cast<std::uint64_t>(result.duration.count());
    response["errors"] = result.errors;
    response["skipped"] = result.skipped;
    response["partial"] = result.items_failed > 0;
    return response;
}

core::Json pipeline_status_response(PipelineCoordinator& coordinator, sync::IntegrationKind integration) {
    ProgressSnapshot snapshot;
    // An integration that is not running keeps the default snapshot, so the phase its last run
    // ended in is not reported.
    if (coordinator.is_running(integration)) snapshot = coordinator.tracker_for(integration)->snapshot();
    core::Json response = core::Json::object();
    // Taken from the tracker, not from the check above: a run that ends between the two is
    // reported as inactive.
    response["is_running"] = snapshot.active;
    response["phase"] = std::string(phase_status_text(snapshot.phase));
    response["current"] = snapshot.current;
    response["total"] = snapshot.total;
    response["message"] = snapshot.message;
    response["elapsed_secs"] = snapshot.elapsed_secs;
    return response;
}

core::Result<core::Json> run_pipeline_task(const RunTaskContext& context, sync::IntegrationKind integration,
                                           PipelineTrigger trigger) {
    const auto module = trigger_log_module(trigger);
    const auto name = sync::integration_display(integration);
    auto& coordinator = *context.coordinator;
    log::info(module, fmt::format("Starting pipeline for {}", name));
    // Spares a busy integration a new provider and a second "started" event. It claims nothing;
    // coordinator_run below decides, and can still answer AlreadyRunning.
    if (coordinator.is_running(integration)) {
        log::info(module, fmt::format("Skipping pipeline for {}: already running", name));
        return core::fail(make_pipeline_error(PipelineError::AlreadyRunning));
    }
    // Registration comes before "started", so a failure here leaves no announced run without an
    // end.
    if (auto registered = context.register_provider(coordinator, integration); !registered) {
        // Another Microsoft account signed in while the run looked up its own: a stop, as during the run.
        if (registered.error().is(sync::SyncError::Cancelled)) {
            // This "cancelled" comes without a "started" before it, so listeners must not expect
            // the pair.
            context.events->emit("pipeline://cancelled", integration_payload(name));
            log::info(module, fmt::format("Pipeline cancelled for {}: {}", name, registered.error().message()));
            return core::fail(make_pipeline_error(PipelineError::Cancelled));
        }
        return core::fail(make_pipeline_error(PipelineError::SyncFailed, registered.error().message()));
    }
    // Sent before the emitter exists, so it precedes the run's first progress event.
    context.events->emit("pipeline://started", integration_payload(name));

    // The run uses this same tracker once it claims the integration.
    const auto tracker = coordinator.tracker_for(integration);
    // Ends the emitter only; cancelling it does not stop the run.
    core::CancellationToken run_over;
    std::optional<core::TaskGroup> emitters;
    std::optional<core::TaskHandle<void>> emitter;
    if (context.task_pool) {
        emitters.emplace(*context.task_pool);
        // The task owns its copy of the name but holds the event sink by plain pointer, so the
        // sink must outlive it. The group's own token is ignored: the loop ends by run_over or by
        // a Failed or Cancelled phase.
        auto spawned = emitters->spawn([events = context.events, name = std::string(name), tracker, run_over,
                                        interval = context.emit_interval](const core::CancellationToken&) -> core::Result<void> {
            emit_progress(*events, name, *tracker, interval, run_over);
            return {};
        });
        // A failed spawn costs the progress events, not the run, just as a null pool does.
        if (spawned) emitter = std::move(*spawned);
    }
    auto result = coordinator.coordinator_run(integration);
    // Must come before the join: after a completed run nothing else ends the emitter's loop, and
    // the join would wait forever.
    run_over.cancel();
    if (emitter) (void)emitter->join();

    if (!result) {
        // Another start claimed the integration between the check above and the run: that run reports itself.
        if (result.error().is(PipelineError::AlreadyRunning)) {
            log::info(module, fmt::format("Skipping pipeline for {}: already running", name));
            return core::fail(result.error());
        }
        // A stop is returned as an error but logged as information, and it gets its own event
        // instead of "failed".
        if (result.error().is(PipelineError::Cancelled)) {
            context.events->emit("pipeline://cancelled", integration_payload(name));
            log::info(module, fmt::format("Pipeline cancelled for {}", name));
            return core::fail(result.error());
        }
        log::error(module, fmt::format("Pipeline failed for {}: {}", name, result.error().message()));
        core::Json payload = integration_payload(name);
        payload["error"] = result.error().message();
        context.events->emit("pipeline://failed", payload);
        return core::fail(result.error());
    }
    // A run that returned a result is announced as completed even if it lists errors; the flags in
    // the response tell the difference. The event and the caller get the same object.
    auto response = pipeline_result_response(name, *result);
    context.events->emit("pipeline://completed", response);
    log::info(module, fmt::format("Pipeline completed for {}: {} synced, {} deleted, {} indexed, {} embedded, {} failed",
                                  name, result->items_synced, result->items_deleted, result->items_indexed,
                                  result->items_embedded, result->items_failed));
    return response;
}

}  // namespace lumora::pipeline
