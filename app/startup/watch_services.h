// The folder watchers and the integration sync trigger of the running program. The watchers record the changes of
// the watched folders in the pipeline's pending-change queue, following the live indexing settings; the trigger
// runs one integration through the pipeline for the agent's sync tool and waits for it.
//
// Thread-safety: built once on the start-up thread; both results are shared and guard themselves.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/executor.h"
#include "core/event_sink.h"
#include "startup/pipeline_services.h"
#include "state/app_state.h"
#include "sync/sync_trigger.h"
#include "watch/watcher_registry.h"

namespace lumora::app {

// The registry of folder watchers; their stages run on `executor` and end when `stop` is cancelled. With a
// pipeline host, the local files are indexed in the background as DebouncedRun starts it (`index_delay` after the
// first change of a quiet folder, then at most every `DebouncedRun::default_max_wait` while changes keep arriving),
// so a change is indexed even while no window is shown.
std::shared_ptr<watch::WatcherRegistry> start_watcher_registry(std::shared_ptr<SharedConfig> config,
                                                               std::shared_ptr<sync::PendingChangeQueue> queue,
                                                               std::shared_ptr<core::EventSink> events,
                                                               core::Executor& executor, core::CancellationToken stop,
                                                               std::shared_ptr<pipeline::PipelineHost> host = nullptr,
                                                               std::chrono::milliseconds index_delay = std::chrono::seconds(5));

// The trigger over the pipeline host: every integration whose provider the host can build runs to its end; the
// others answer "Sync failed: Provider not found: {}". Without a pipeline every run answers "Sync failed:
// Configuration error: ...". Without the embedding model a run stores and keyword-indexes all the same.
std::shared_ptr<sync::IntegrationSyncTrigger> make_sync_trigger(PipelineServices services);

}  // namespace lumora::app
