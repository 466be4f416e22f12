// The indexing pipeline of the running program: its host (coordinator over the database, the six storage
// back-ends and the embedding processor; the provider factories; the process's pending-change queue that the
// folder watchers fill), and the background indexing of the configured local folders.
//
// The pipeline needs the embedding processor, which exists whenever embeddings are part of the program: the model
// pool behind it loads the model on first use (embeddings/lazy_model_pool.h), so a model installed while the
// program runs is used at once. While it is missing, runs index text for keyword search and leave the embedding of
// each item for later.
//
// Modules that synchronise other integrations install their provider factory on `host->providers()` at start-up
// (see pipeline/provider_registration.h).
//
// Thread-safety: built once on the start-up thread; the host and the queue are shared afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/executor.h"
#include "core/event_sink.h"
#include "embeddings/embedding_processor.h"
#include "paths/path_policy.h"
#include "pipeline/pipeline_host.h"
#include "state/app_state.h"
#include "store/db_pool.h"
#include "sync/pending_change_queue.h"
#include "sync/picture_content.h"

namespace lumora::app {

struct PipelineServices {
    std::shared_ptr<pipeline::PipelineHost> host;  // absent without an embedding processor
    std::shared_ptr<sync::PendingChangeQueue> pending_changes = std::make_shared<sync::PendingChangeQueue>();
};

struct PipelineServiceInputs {
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<embeddings::EmbeddingProcessor> processor;
    std::shared_ptr<SharedConfig> config;
    std::shared_ptr<core::EventSink> events;
    core::Executor* task_pool = nullptr;
    std::shared_ptr<core::BlockingPool> blocking_pool;  // where text extraction runs
    std::filesystem::path data_dir;
    sync::PictureSetup picture_setup;  // the picture road of local-files runs (absent: pictures are extracted)
    // Whose protected folders hold the program's own files, which indexing never reads (absent: none).
    std::shared_ptr<const paths::PathPolicy> paths;
    // After every files run (see PipelineHostParts::after_files_run).
    std::function<void()> after_files_run;
    // After a pass beside a files run stored or deleted files, with their paths (see PipelineSettings::after_served).
    std::function<void(const std::vector<std::string>&)> after_files_served;
};

PipelineServices start_pipeline_services(const PipelineServiceInputs& inputs);

// Starts the local-files integration over the folders configured at that moment, in the background, reporting
// through the pipeline's window events. Returns at once.
void index_configured_folders(const PipelineServices& services);

}  // namespace lumora::app
