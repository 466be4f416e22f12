#include "startup/pipeline_services.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "pipeline/files_registration.h"
#include "pipeline/pipeline_run_task.h"
#include "store/files_storage.h"

namespace lumora::app {

PipelineServices start_pipeline_services(std::shared_ptr<store::DbPool> pool,
                                         std::shared_ptr<embeddings::EmbeddingProcessor> processor,
                                         core::Executor& task_pool, config::BackgroundPriority priority) {
    PipelineServices services;
    if (!pool || !processor) return services;
    auto registry = std::make_shared<store::StorageRegistry>();
    registry->register_storage_backend(std::make_shared<store::FilesStorage>(pool));
    pipeline::PipelineSettings settings;
    settings.embedding_workers = pipeline::worker_count_for_level(priority);
    services.coordinator = std::make_shared<pipeline::PipelineCoordinator>(pool, std::move(registry), std::move(processor),
                                                                           &task_pool, settings, pool);
    return services;
}

void index_configured_folders(const PipelineServices& services, std::shared_ptr<store::DbPool> pool,
                              std::shared_ptr<SharedConfig> config, core::EventSink& events, core::Executor& task_pool,
                              std::shared_ptr<core::BlockingPool> blocking_pool) {
    if (!services.coordinator) return;
    pipeline::RunTaskContext context;
    context.coordinator = services.coordinator.get();
    context.events = &events;
    context.task_pool = &task_pool;
    context.register_provider = [&](pipeline::PipelineCoordinator& coordinator,
                                    sync::IntegrationKind) -> core::Result<void> {
        config::AppConfig current;
        {
            auto guard = config->lock.acquire(core::CancellationToken::never());
            current = config->value;
        }
        sync::FileProcessing processing;
        processing.extraction.blocking_pool = blocking_pool.get();
        processing.task_pool = &task_pool;
        pipeline::register_local_files_provider(coordinator, current, pool, services.pending_changes, processing);
        return {};
    };
    // The outcome is logged and sent as window events by the run task.
    (void)pipeline::run_pipeline_task(context, sync::IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler);
}

}  // namespace lumora::app
