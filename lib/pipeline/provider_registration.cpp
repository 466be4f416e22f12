/*
 * Maps each integration to a factory and, on request, builds a provider with it and hands that to
 * the coordinator. Factories are installed and looked up under one mutex but run outside it.
 */
#include "pipeline/provider_registration.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "pipeline/files_registration.h"

namespace lumora::pipeline {

std::optional<std::chrono::system_clock::time_point> history_start(std::int32_t history_days,
                                                                   std::chrono::system_clock::time_point now) {
    if (history_days < 1) return std::nullopt;
    // Days are fixed spans of 24 hours, not calendar days: 30 gives 720 hours before now.
    return now - std::chrono::hours(24) * history_days;
}

ProviderFactory local_files_factory() {
    return [](const ProviderInputs& inputs) -> core::Result<std::shared_ptr<const sync::SyncProvider>> {
        auto provider = build_local_files_source(inputs.config, inputs.pool, inputs.pending_changes, inputs.processing);
        log::info("pipeline_commands",
                  fmt::format("Registered FilesProvider with {} folders", inputs.config.folders.size()));
        return std::shared_ptr<const sync::SyncProvider>(std::move(provider));
    };
}

ProviderRegistrations::ProviderRegistrations() { factories_[sync::IntegrationKind::Files] = local_files_factory(); }

void ProviderRegistrations::set_factory(sync::IntegrationKind integration, ProviderFactory factory) {
    // Ignored without an error; registration refuses Calendar with its own text.
    if (integration == sync::IntegrationKind::Calendar) return;
    std::lock_guard lock(mutex_);
    factories_[integration] = std::move(factory);
}

bool ProviderRegistrations::has_factory(sync::IntegrationKind integration) const {
    std::lock_guard lock(mutex_);
    return factories_.contains(integration);
}

core::Result<void> ProviderRegistrations::register_integration_provider(PipelineCoordinator& coordinator,
                                                                        sync::IntegrationKind integration,
                                                                        const ProviderInputs& inputs) const {
    if (integration == sync::IntegrationKind::Calendar) return core::fail(std::string(calendar_not_synced));
    // Copied under the lock and called after it, so a slow factory does not hold up other callers,
    // and one replaced meanwhile stays alive until its call returns.
    ProviderFactory factory;
    {
        std::lock_guard lock(mutex_);
        auto found = factories_.find(integration);
        if (found != factories_.end()) factory = found->second;
    }
    // Also catches an installed but empty function, whose call would throw.
    if (!factory) {
        return core::fail(make_pipeline_error(PipelineError::ProviderNotFound,
                                              sync::integration_display(integration)).message());
    }
    auto provider = factory(inputs);
    // The whole error is passed on because run_pipeline_task looks for SyncError::Cancelled in it;
    // the text alone would turn a stop into a failed sync.
    if (!provider) return core::fail(provider.error());  // its code too: a stop is not a failure
    // A factory may succeed with a null provider; that counts as not found and never reaches the
    // coordinator.
    if (!*provider) {
        return core::fail(make_pipeline_error(PipelineError::ProviderNotFound,
                                              sync::integration_display(integration)).message());
    }
    coordinator.register_provider(std::move(*provider));
    return {};
}

}  // namespace lumora::pipeline
