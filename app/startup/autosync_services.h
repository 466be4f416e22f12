// The integration sync scheduler of the running program: created at start-up from its stored state, with its event
// forwarder and its auto-sync loop, which runs each due integration through the indexing pipeline (skipping those
// switched off in the settings) and ends with the shutdown token. A restarted program starts it again the same way.
//
// Thread-safety: built on the start-up thread; the state it returns is shared by the commands afterwards.
#pragma once

#include <memory>

#include "autosync/scheduler_state.h"
#include "files/indexing_control.h"
#include "pipeline/pipeline_host.h"
#include "state/app_state.h"

namespace lumora::app {

struct AutoSyncInputs {
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<pipeline::PipelineHost> pipeline;  // absent: every run fails as the pipeline does
    std::shared_ptr<SharedConfig> config;
    std::shared_ptr<core::EventSink> events;
    core::Executor* executor = nullptr;
    const core::Clock* clock = nullptr;
};

// Creates the scheduler state and starts its initialisation on the executor (a failure is logged and left for the
// front end's initialise command to retry). `stop` ends the loop.
std::shared_ptr<autosync::SchedulerState> start_auto_sync(AutoSyncInputs inputs, core::CancellationToken stop);

// The hold on background work while data is cleared: the auto-sync loop is held in memory (never saved, so a
// crash meanwhile leaves automatic synchronisation as it was) around `pipeline`'s own hold, which must outlive it.
std::unique_ptr<files::IndexingControl> hold_auto_sync_with(files::IndexingControl* pipeline,
                                                            std::shared_ptr<autosync::SchedulerState> auto_sync);

}  // namespace lumora::app
