// PipelineHost: the indexing pipeline of the running program as its commands and background starts reach it — the
// coordinator, the storage back-ends it shares with the indexing commands, the embedding processor, the provider
// factories and the pending-change queue of the folder watchers.
//
// `run` is the run task of one integration with its provider built from the settings of that moment.
// `start_in_background` runs it on the task pool; a start that arrives while a background run of the same
// integration is going on is remembered and served by one more run when that one ends (so a folder added during a
// run is indexed). A start refused because a run from elsewhere is going on waits for that run to end first.
// A user's cancel ends the background run and drops a remembered start.
//
// Thread-safety: every member may be called from any thread at once. `stop` ends the waits of background runs
// (not the runs themselves: cancel them through the coordinator).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/executor.h"
#include "core/event_sink.h"
#include "embeddings/embedding_processor.h"
#include "pipeline/pipeline_coordinator.h"
#include "pipeline/pipeline_run_task.h"
#include "pipeline/provider_registration.h"

namespace lumora::pipeline {

struct PipelineHostParts {
    std::shared_ptr<PipelineCoordinator> coordinator;
    std::shared_ptr<store::StorageRegistry> storage;
    std::shared_ptr<embeddings::EmbeddingProcessor> processor;  // may be null
    std::shared_ptr<ProviderRegistrations> providers;
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<sync::PendingChangeQueue> pending_changes;
    sync::FileProcessing processing;
    std::filesystem::path data_dir;
    // A copy of the configuration in force, taken under its lock.
    std::function<config::AppConfig()> read_config;
    std::shared_ptr<core::EventSink> events;
    core::Executor* task_pool = nullptr;
};

class PipelineHost : public std::enable_shared_from_this<PipelineHost> {
public:
    explicit PipelineHost(PipelineHostParts parts);

    PipelineCoordinator& coordinator() const { return *parts_.coordinator; }
    const std::shared_ptr<PipelineCoordinator>& coordinator_handle() const { return parts_.coordinator; }
    const std::shared_ptr<store::StorageRegistry>& storage() const { return parts_.storage; }
    const std::shared_ptr<embeddings::EmbeddingProcessor>& processor() const { return parts_.processor; }
    ProviderRegistrations& providers() const { return *parts_.providers; }
    const std::shared_ptr<sync::PendingChangeQueue>& pending_changes() const { return parts_.pending_changes; }
    const std::shared_ptr<store::DbPool>& pool() const { return parts_.pool; }
    config::AppConfig config() const { return parts_.read_config(); }
    const sync::FileProcessing& processing() const { return parts_.processing; }
    core::EventSink* events() const { return parts_.events.get(); }
    // The inputs a provider factory builds from, with the configuration in force.
    ProviderInputs provider_inputs() const;

    // Runs the integration to its end (see pipeline_run_task.h); the answer of `pipeline_start`.
    core::Result<core::Json> run(sync::IntegrationKind integration, PipelineTrigger trigger);
    // Starts (or queues one more) background run and returns at once; false when the task pool refused it.
    bool start_in_background(sync::IntegrationKind integration, PipelineTrigger trigger);
    // True while a background run of the integration is going on or waiting to start.
    bool background_active(sync::IntegrationKind integration) const;
    void stop();

private:
    void background_loop(sync::IntegrationKind integration, PipelineTrigger trigger);

    PipelineHostParts parts_;
    core::CancellationToken stop_;
    struct Background {
        bool active = false;
        bool again = false;
    };
    mutable std::mutex mutex_;
    std::map<sync::IntegrationKind, Background> background_;  // guarded by `mutex_`
};

}  // namespace lumora::pipeline
