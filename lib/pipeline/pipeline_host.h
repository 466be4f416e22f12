// PipelineHost: the indexing pipeline of the running program as its commands and background starts reach it — the
// coordinator, the storage back-ends it shares with the indexing commands, the embedding processor, the provider
// factories and the pending-change queue of the folder watchers.
//
// `run` is the run task of one integration with its provider built from the settings of that moment.
// `start_in_background` runs it on the task pool; a start that arrives while a background run of the same
// integration is going on is remembered and served by one more run when that one ends; for the local files, the
// settings of that moment are also handed to the run in flight, which walks a folder added (or asked to be walked)
// between its own steps, so it does not wait for the run's end. A start refused because a run from elsewhere is
// going on waits for that run to end first. A user's cancel ends the background run and drops a remembered start.
// `run_asked` is the run the user, a schedule or the assistant asks for: beside a files run in flight it answers
// once the folders are brought in step by that run, rather than being refused.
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
    // Called after every files run that ran (done, failed or cancelled), on its thread: what is kept about the
    // folders beside the index (their counts in the settings) follows it. May be empty.
    std::function<void()> after_files_run;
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

    // Runs the integration to its end (see pipeline_run_task.h).
    core::Result<core::Json> run(sync::IntegrationKind integration, PipelineTrigger trigger);
    // A run asked for (the answer of `pipeline_start`, a scheduled sync, the assistant's sync). As `run`, except
    // while a files run is going on: the walks asked for before this call are served beside it, with the settings
    // of now, and the answer (a PipelineResultResponse of what was served beside the run meanwhile) comes once
    // they are; if that run ends first, a run of its own follows. AlreadyRunning only when the host stops meanwhile
    // or the settings cannot be handed over.
    core::Result<core::Json> run_asked(sync::IntegrationKind integration, PipelineTrigger trigger);
    // Starts (or queues one more) background run and returns at once; false when the task pool refused it.
    bool start_in_background(sync::IntegrationKind integration, PipelineTrigger trigger);
    // True while a background run of the integration is going on or waiting to start.
    bool background_active(sync::IntegrationKind integration) const;
    void stop();

private:
    void background_loop(sync::IntegrationKind integration, PipelineTrigger trigger);
    // Hands a files provider built from the settings of now to the files run in flight (see the coordinator);
    // the provider handed over, or null when no files run is going on or it could not be built.
    std::shared_ptr<const sync::SyncProvider> offer_settings_to_run(sync::IntegrationKind integration);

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
