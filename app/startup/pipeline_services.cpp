#include "startup/pipeline_services.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "pipeline/files_registration.h"
#include "store/email_storage.h"
#include "store/files_storage.h"
#include "store/indexer_columns.h"
#include "store/onedrive_storage.h"
#include "store/onenote_storage.h"
#include "store/teams_storage.h"

namespace lumora::app {

PipelineServices start_pipeline_services(const PipelineServiceInputs& inputs) {
    PipelineServices services;
    if (!inputs.pool || !inputs.processor || !inputs.config || !inputs.events || !inputs.task_pool) return services;
    log::info("pipeline_commands", "Initializing pipeline components");
    // The columns every back-end writes; a failure here is logged and the back-ends report their own errors.
    if (auto schema = store::ensure_pipeline_schema(*inputs.pool); !schema) {
        log::warn("pipeline_commands", fmt::format("Pipeline schema check failed: {}", schema.error().message()));
    }
    auto registry = std::make_shared<store::StorageRegistry>();
    registry->register_storage_backend(std::make_shared<store::TeamsMessageStorage>(inputs.pool));
    registry->register_storage_backend(std::make_shared<store::TeamsChatStorage>(inputs.pool));
    registry->register_storage_backend(std::make_shared<store::EmailStorage>(inputs.pool));
    registry->register_storage_backend(std::make_shared<store::OneNoteStorage>(inputs.pool));
    registry->register_storage_backend(std::make_shared<store::OneDriveStorage>(inputs.pool));
    registry->register_storage_backend(std::make_shared<store::FilesStorage>(inputs.pool));

    config::BackgroundPriority priority = config::BackgroundPriority::Normal;
    {
        auto guard = inputs.config->lock.acquire(core::CancellationToken::never());
        priority = inputs.config->value.background_priority;
    }
    pipeline::PipelineSettings settings;
    settings.embedding_workers = pipeline::worker_count_for_level(priority);
    if (inputs.after_files_served) {
        settings.after_served = [served = inputs.after_files_served](sync::IntegrationKind kind,
                                                                     const std::vector<std::string>& keys) {
            if (kind == sync::IntegrationKind::Files) served(keys);
        };
    }
    auto coordinator = std::make_shared<pipeline::PipelineCoordinator>(inputs.pool, registry, inputs.processor,
                                                                       inputs.task_pool, settings, inputs.pool);
    pipeline::PipelineHostParts parts;
    parts.coordinator = std::move(coordinator);
    parts.storage = std::move(registry);
    parts.processor = inputs.processor;
    parts.providers = std::make_shared<pipeline::ProviderRegistrations>();
    parts.pool = inputs.pool;
    parts.pending_changes = services.pending_changes;
    parts.processing.extraction.blocking_pool = inputs.blocking_pool.get();
    parts.processing.task_pool = inputs.task_pool;
    parts.processing.picture_setup = inputs.picture_setup;
    if (inputs.paths) {
        const auto scope = inputs.paths->read_scope();
        parts.processing.protected_folders = scope.protected_folders;
        parts.processing.exempt_folders = scope.exempt_folders;
    }
    parts.data_dir = inputs.data_dir;
    parts.read_config = [config = inputs.config] {
        auto guard = config->lock.acquire(core::CancellationToken::never());
        return config->value;
    };
    parts.events = inputs.events;
    parts.task_pool = inputs.task_pool;
    parts.after_files_run = inputs.after_files_run;
    // The extraction pool must live as long as the host that hands it to the providers.
    services.host = std::shared_ptr<pipeline::PipelineHost>(
        new pipeline::PipelineHost(std::move(parts)),
        [blocking = inputs.blocking_pool](pipeline::PipelineHost* host) { delete host; });
    log::info("pipeline_commands", "Pipeline components initialized");
    return services;
}

void index_configured_folders(const PipelineServices& services) {
    if (!services.host) return;
    (void)services.host->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler);
}

}  // namespace lumora::app
