#include "pipeline/files_registration.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "log/logger.h"

namespace lumora::pipeline {

std::size_t worker_count_for_level(config::BackgroundPriority priority) {
    switch (priority) {
        case config::BackgroundPriority::Low: return 1;
        case config::BackgroundPriority::Normal: return 2;
        case config::BackgroundPriority::High: break;
    }
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

std::shared_ptr<sync::FilesProvider> build_local_files_source(const config::AppConfig& config,
                                                               std::shared_ptr<store::DbPool> pool,
                                                               std::shared_ptr<sync::PendingChangeQueue> queue,
                                                               sync::FileProcessing processing) {
    if (processing.picture_setup) {
        processing.pictures = std::make_shared<const sync::PictureSettings>(processing.picture_setup(config));
    }
    auto provider = std::make_shared<sync::FilesProvider>(std::move(pool), std::move(queue), processing);
    provider->folders = config.folders;
    provider->with_filters(config.max_file_size_mb, config.include_hidden_files, config.ignored_extensions);
    provider->parallelism = worker_count_for_level(config.background_priority);
    return provider;
}

void register_local_files_provider(PipelineCoordinator& coordinator, const config::AppConfig& config,
                                   std::shared_ptr<store::DbPool> pool, std::shared_ptr<sync::PendingChangeQueue> queue,
                                   sync::FileProcessing processing) {
    coordinator.register_provider(build_local_files_source(config, std::move(pool), std::move(queue), processing));
    log::info("pipeline_commands", fmt::format("Registered FilesProvider with {} folders", config.folders.size()));
}

}  // namespace lumora::pipeline
