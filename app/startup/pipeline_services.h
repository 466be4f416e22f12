// The indexing pipeline of the running program: its coordinator over the database, the files store and the
// embedding processor, the process's pending-change queue that the folder watchers fill, and the indexing of the
// configured local folders that start-up runs in the background.
//
// The pipeline needs the embedding processor: without a model pool there is no coordinator, and nothing is indexed.
//
// Thread-safety: built once on the start-up thread; the coordinator and the queue are shared afterwards.
#pragma once

#include <memory>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/executor.h"
#include "core/event_sink.h"
#include "embeddings/embedding_processor.h"
#include "pipeline/pipeline_coordinator.h"
#include "state/app_state.h"
#include "store/db_pool.h"
#include "sync/pending_change_queue.h"

namespace lumora::app {

struct PipelineServices {
    std::shared_ptr<pipeline::PipelineCoordinator> coordinator;  // absent without an embedding processor
    std::shared_ptr<sync::PendingChangeQueue> pending_changes = std::make_shared<sync::PendingChangeQueue>();
};

PipelineServices start_pipeline_services(std::shared_ptr<store::DbPool> pool,
                                         std::shared_ptr<embeddings::EmbeddingProcessor> processor,
                                         core::Executor& task_pool, config::BackgroundPriority priority);

// Runs the local-files integration over the folders configured at that moment (a files provider built fresh
// from the settings), reporting through the pipeline's window events. Waits for the run.
void index_configured_folders(const PipelineServices& services, std::shared_ptr<store::DbPool> pool,
                              std::shared_ptr<SharedConfig> config, core::EventSink& events, core::Executor& task_pool,
                              std::shared_ptr<core::BlockingPool> blocking_pool);

}  // namespace lumora::app
