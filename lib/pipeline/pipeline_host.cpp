#include "pipeline/pipeline_host.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "sync/folder_fence.h"

namespace lumora::pipeline {

PipelineHost::PipelineHost(PipelineHostParts parts) : parts_(std::move(parts)) {
    if (!parts_.providers) parts_.providers = std::make_shared<ProviderRegistrations>();
    if (!parts_.pending_changes) parts_.pending_changes = std::make_shared<sync::PendingChangeQueue>();
}

ProviderInputs PipelineHost::provider_inputs() const {
    // Read before the settings: a folder removed after this moment is fenced off from the run (folder_fence.h).
    auto processing = parts_.processing;
    processing.built_at = sync::folder_fence_now();
    return ProviderInputs{parts_.read_config ? parts_.read_config() : config::AppConfig{}, parts_.pool,
                          parts_.pending_changes, std::move(processing), parts_.data_dir};
}

core::Result<core::Json> PipelineHost::run(sync::IntegrationKind integration, PipelineTrigger trigger) {
    RunTaskContext context;
    context.coordinator = parts_.coordinator.get();
    context.events = parts_.events.get();
    context.task_pool = parts_.task_pool;
    context.register_provider = [this](PipelineCoordinator& coordinator,
                                       sync::IntegrationKind kind) -> core::Result<void> {
        return parts_.providers->register_integration_provider(coordinator, kind, provider_inputs());
    };
    return run_pipeline_task(context, integration, trigger);
}

bool PipelineHost::start_in_background(sync::IntegrationKind integration, PipelineTrigger trigger) {
    {
        std::lock_guard lock(mutex_);
        auto& state = background_[integration];
        if (state.active) {
            state.again = true;
            return true;
        }
        state = Background{.active = true, .again = false};
    }
    auto self = shared_from_this();
    auto spawned = parts_.task_pool
                       ? parts_.task_pool->spawn([self, integration, trigger] { self->background_loop(integration, trigger); })
                       : core::Result<void>(core::fail("no task pool"));
    if (!spawned) {
        log::warn(trigger_log_module(trigger), fmt::format("Could not start the pipeline for {}: {}",
                                                           sync::integration_display(integration),
                                                           spawned.error().message()));
        std::lock_guard lock(mutex_);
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

void PipelineHost::background_loop(sync::IntegrationKind integration, PipelineTrigger trigger) {
    for (;;) {
        auto result = run(integration, trigger);
        bool cancelled = false;
        if (!result && result.error().is(PipelineError::AlreadyRunning)) {
            // Another caller's run holds the integration: this start is served after it, with the settings of then.
            while (!stop_.is_cancelled() && parts_.coordinator->is_running(integration)) {
                (void)stop_.wait_for(std::chrono::milliseconds(100));
            }
            std::lock_guard lock(mutex_);
            background_[integration].again = true;
        } else if (!result && result.error().is(PipelineError::Cancelled)) {
            cancelled = true;
        }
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
