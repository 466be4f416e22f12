// Building the local-files provider for a run from the current settings: the configured folders and filters, and
// a worker count that follows the background-priority setting.
// Thread-safety: stateless functions.
#pragma once

#include <cstddef>
#include <memory>

#include "config/app_config.h"
#include "pipeline/pipeline_coordinator.h"
#include "sync/files_provider.h"

namespace lumora::pipeline {

// 1 for low, 2 for normal, otherwise the processor count capped at 4 (at least 1).
std::size_t worker_count_for_level(config::BackgroundPriority priority);

// The provider over the configured folders, with the configured size limit, hidden-files switch and ignored
// names, processing `worker_count_for_level` files at a time.
std::shared_ptr<sync::FilesProvider> build_local_files_source(const config::AppConfig& config,
                                                               std::shared_ptr<store::DbPool> pool,
                                                               std::shared_ptr<sync::PendingChangeQueue> queue,
                                                               sync::FileProcessing processing);

// Builds it and registers it in the coordinator; logs "Registered FilesProvider with {} folders".
void register_local_files_provider(PipelineCoordinator& coordinator, const config::AppConfig& config,
                                   std::shared_ptr<store::DbPool> pool, std::shared_ptr<sync::PendingChangeQueue> queue,
                                   sync::FileProcessing processing);

}  // namespace lumora::pipeline
