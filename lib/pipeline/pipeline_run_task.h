// The run task of the indexing pipeline: what the `pipeline_start` command, the sync trigger and the scheduler
// call to run one integration. It registers the integration's provider (built fresh from the current settings),
// announces the run, forwards the tracker's progress as "pipeline://progress" events (at most ten a second, an
// unchanged state once) and reports the outcome as "pipeline://completed", "pipeline://cancelled" or
// "pipeline://failed". Also: the answers of the status command and the parsing of integration arguments.
//
// Thread-safety: runs in the caller's thread; the progress emitter runs on the given executor meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "core/concurrency/executor.h"
#include "core/event_sink.h"
#include "core/json/json_fwd.h"
#include "pipeline/pipeline_coordinator.h"

namespace lumora::pipeline {

enum class PipelineTrigger : std::uint8_t { Command = 0, SyncTrigger = 1, Scheduler = 2 };

// "pipeline_commands", "sync_trigger" or "scheduler_commands".
std::string_view trigger_log_module(PipelineTrigger trigger);

// "email", "teams", "onenote", "onedrive" or "files", exactly; anything else fails with "Unknown integration: {}".
core::Result<sync::IntegrationKind> parse_integration_arg(std::string_view text);

// Builds the integration's provider and registers it in the coordinator; the error text is the run's failure.
using ProviderRegistration = std::function<core::Result<void>(PipelineCoordinator&, sync::IntegrationKind)>;

struct RunTaskContext {
    PipelineCoordinator* coordinator = nullptr;
    core::EventSink* events = nullptr;
    core::Executor* task_pool = nullptr;  // runs the progress emitter
    ProviderRegistration register_provider;
    std::chrono::milliseconds emit_interval{100};
};

// The PipelineResultResponse: integration, success, the six counts, duration_ms, errors and skipped, in that order,
// then `partial`. `success` says the run ended without an error (the window's warning of failed items goes by it and
// `items_failed`); `partial` says some items of it were not stored or embedded (they are read again by the next run),
// so a caller that reads one flag does not take such a run for a complete one.
core::Json pipeline_result_response(std::string_view integration, const PipelineResult& result);
// The PipelineStatusResponse of the integration's tracker, or the Idle record when no run has one.
core::Json pipeline_status_response(PipelineCoordinator& coordinator, sync::IntegrationKind integration);

// Runs the integration to its end. Already running: AlreadyRunning, no event. Registration failure: SyncFailed
// with its text, no event.
core::Result<core::Json> run_pipeline_task(const RunTaskContext& context, sync::IntegrationKind integration,
                                           PipelineTrigger trigger);

}  // namespace lumora::pipeline
