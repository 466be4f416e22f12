/*
 * Runs one integration's pipeline on the caller's thread or on the task pool, and turns a start
 * that meets a run in flight into work served beside or after it. Both `run_asked` and the
 * background loop go through `run` and branch on its AlreadyRunning answer; for local files they
 * then register a freshly built provider with the coordinator, which the run in flight serves
 * from. The `background_` map, guarded by `mutex_`, holds per integration whether a loop is active
 * and whether it owes another round. The `stop_` token ends the polling waits and keeps the loop
 * from repeating.
 */
#include "pipeline/pipeline_host.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "sync/folder_fence.h"

namespace lumora::pipeline {

// The provider registrations and the change queue are created here when not given, so the other
// methods use them unchecked. The coordinator gets no such default and must be given.
PipelineHost::PipelineHost(PipelineHostParts parts) : parts_(std::move(parts)) {
    if (!parts_.providers) parts_.providers = std::make_shared<ProviderRegistrations>();
    if (!parts_.pending_changes) parts_.pending_changes = std::make_shared<sync::PendingChangeQueue>();
}

ProviderInputs PipelineHost::provider_inputs() const {
    // Read before the settings: a folder removed after this moment is fenced off from the run (folder_fence.h).
    auto processing = parts_.processing;
    // `processing` is a copy, so each provider carries its own moment and the shared parts stay
    // unchanged.
    processing.built_at = sync::folder_fence_now();
    return ProviderInputs{parts_.read_config ? parts_.read_config() : config::AppConfig{}, parts_.pool,
                          parts_.pending_changes, std::move(processing), parts_.data_dir};
}

core::Result<core::Json> PipelineHost::run(sync::IntegrationKind integration, PipelineTrigger trigger) {
    RunTaskContext context;
    context.coordinator = parts_.coordinator.get();
    context.events = parts_.events.get();
    context.task_pool = parts_.task_pool;
    // The settings are read when this callback is called, not when the context is filled. It
    // captures `this` and the context holds plain pointers into `parts_`, so the host must outlive
    // the call.
    context.register_provider = [this](PipelineCoordinator& coordinator,
                                       sync::IntegrationKind kind) -> core::Result<void> {
        return parts_.providers->register_integration_provider(coordinator, kind, provider_inputs());
    };
    auto outcome = run_pipeline_task(context, integration, trigger);
    // A cancelled or failed run counts as having run; only a refused start does not, because the
    // run that holds the integration is another caller's.
    const bool ran = outcome || !outcome.error().is(PipelineError::AlreadyRunning);
    if (ran && integration == sync::IntegrationKind::Files) {
        // Files the disk refused are tried again by the watchers' next timed look, even with nothing changing.
        if (parts_.coordinator->any_not_stored(integration)) parts_.pending_changes->request_retry();
        if (parts_.after_files_run) parts_.after_files_run();
    }
    return outcome;
}

bool PipelineHost::start_in_background(sync::IntegrationKind integration, PipelineTrigger trigger) {
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        auto& state = background_[integration];
        queued = state.active;
        if (queued) {
            // A flag, not a count: three starts during one run lead to one further run, made with
            // the trigger the loop began with.
            state.again = true;
        } else {
            state = Background{.active = true, .again = false};
        }
    }
    if (queued) {
        // Served by one more run once this one ends, and beside it now.
        (void)offer_settings_to_run(integration);
        return true;
    }
    // The job owns a reference, so the host lives until the loop ends. This requires the host to
    // be held by a shared_ptr. `mutex_` is free by now, since `background_loop` locks it itself.
    auto self = shared_from_this();
    auto spawned = parts_.task_pool
                       ? parts_.task_pool->spawn([self, integration, trigger] { self->background_loop(integration, trigger); })
                       : core::Result<void>(core::fail("no task pool"));
    if (!spawned) {
        log::warn(trigger_log_module(trigger), fmt::format("Could not start the pipeline for {}: {}",
                                                           sync::integration_display(integration),
                                                           spawned.error().message()));
        std::lock_guard lock(mutex_);
        // Without this reset the slot would stay active with no loop behind it, and every later
        // start would only be remembered.
        background_[integration] = Background{};
        return false;
    }
    return true;
}

bool PipelineHost::background_active(sync::IntegrationKind integration) const {
    std::lock_guard lock(mutex_);
    auto found = background_.find(integration);
    return found != background_.end() && found->second.active;
}

void PipelineHost::stop() { stop_.cancel(); }

std::shared_ptr<const sync::SyncProvider> PipelineHost::offer_settings_to_run(sync::IntegrationKind integration) {
    // Only the local files serve walks beside a run; building another source's provider may ask its service.
    if (integration != sync::IntegrationKind::Files || !parts_.coordinator->is_running(integration)) return nullptr;
    if (auto registered = parts_.providers->register_integration_provider(*parts_.coordinator, integration,
                                                                          provider_inputs());
        !registered) {
        log::warn("pipeline_commands",
                  fmt::format("The run in flight could not take the new settings: {}", registered.error().message()));
        return nullptr;
    }
    return parts_.coordinator->serving_provider(integration);
}

core::Result<core::Json> PipelineHost::run_asked(sync::IntegrationKind integration, PipelineTrigger trigger) {
    for (;;) {
        auto outcome = run(integration, trigger);
        if (outcome || !outcome.error().is(PipelineError::AlreadyRunning)) return outcome;
        const auto started = std::chrono::steady_clock::now();
        // Taken before the handover, so that what is served right after it is counted. The totals
        // run since program start, hence the subtraction below: 120 synced before and 135 after
        // gives 15.
        const auto before = parts_.coordinator->served_beside(integration);
        const auto offered = offer_settings_to_run(integration);
        if (!offered) {
            // The run ended in between: one of its own.
            if (integration == sync::IntegrationKind::Files && !parts_.coordinator->is_running(integration)) continue;
            return outcome;
        }
        log::info(trigger_log_module(trigger),
                  fmt::format("A run of {} is going on: the folders are walked beside it", sync::integration_display(integration)));
        // The walks asked for are wanted until a serving pass takes them, and done once that pass is over.
        while (!stop_.is_cancelled() && parts_.coordinator->is_running(integration)) {
            // The queue is looked at before the serving count. The other way round, a pass
            // starting between the two looks could empty the queue unnoticed, and the answer would
            // come before its work was done.
            if (!offered->has_queued_changes() && !parts_.coordinator->serving_beside(integration)) {
                const auto after = parts_.coordinator->served_beside(integration);
                PipelineResult served;
                served.items_synced = after.synced - before.synced;
                served.items_deleted = after.deleted - before.deleted;
                served.items_embedded = after.embedded - before.embedded;
                served.duration =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
                log::info(trigger_log_module(trigger),
                          fmt::format("Served beside the run in flight for {}: {} synced, {} deleted, {} embedded",
                                      sync::integration_display(integration), served.items_synced,
                                      served.items_deleted, served.items_embedded));
                return pipeline_result_response(sync::integration_display(integration), served);
            }
            (void)stop_.wait_for(std::chrono::milliseconds(20));
        }
        // On a stop the caller gets the original AlreadyRunning refusal. If the run ended first,
        // the loop goes round and tries a run of its own.
        if (stop_.is_cancelled()) return outcome;
    }
}

void PipelineHost::background_loop(sync::IntegrationKind integration, PipelineTrigger trigger) {
    for (;;) {
        auto result = run(integration, trigger);
        bool cancelled = false;
        if (!result && result.error().is(PipelineError::AlreadyRunning)) {
            // Another caller's run holds the integration: this start is served beside it and after it, with the
            // settings of then.
            (void)offer_settings_to_run(integration);
            while (!stop_.is_cancelled() && parts_.coordinator->is_running(integration)) {
                (void)stop_.wait_for(std::chrono::milliseconds(100));
            }
            std::lock_guard lock(mutex_);
            // Sets the flag as a remembered start would, so the check below goes round again and
            // the refused start gets its run. This lock is released at the end of the branch,
            // before `mutex_` is taken again.
            background_[integration].again = true;
        } else if (!result && result.error().is(PipelineError::Cancelled)) {
            cancelled = true;
        }
        // Reading `again` and clearing the slot happen under one lock. A concurrent start
        // therefore either finds the loop active and is picked up here, or finds it inactive and
        // spawns a new one; none falls in between. A failure other than a cancel still honours a
        // remembered start.
        std::lock_guard lock(mutex_);
        auto& state = background_[integration];
        if (state.again && !cancelled && !stop_.is_cancelled()) {
            state.again = false;
            continue;
        }
        state = Background{};
        return;
    }
}

}  // namespace lumora::pipeline
