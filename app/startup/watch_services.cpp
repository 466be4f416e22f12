#include "startup/watch_services.h"

#include <utility>

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "pipeline/files_registration.h"
#include "pipeline/pipeline_run_task.h"
#include "sync/folder_availability.h"
#include "watch/debounced_run.h"
#include "watch/watched_change_processor.h"

namespace lumora::app {

namespace {

std::uint64_t count_of(const core::Json& response, const char* key) {
    const auto found = response.find(key);
    return found != response.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

}  // namespace

std::shared_ptr<watch::WatcherRegistry> start_watcher_registry(std::shared_ptr<SharedConfig> config,
                                                               std::shared_ptr<sync::PendingChangeQueue> queue,
                                                               std::shared_ptr<core::EventSink> events,
                                                               core::Executor& executor, core::CancellationToken stop,
                                                               std::shared_ptr<pipeline::PipelineHost> host,
                                                               std::chrono::milliseconds index_delay) {
    watch::WatcherServices services;
    services.queue = std::move(queue);
    services.events = std::move(events);
    // Read at every event, so a changed setting applies to the next one.
    services.load_settings = [config = std::move(config)] {
        auto guard = config->lock.acquire(core::CancellationToken::never());
        (void)guard;
        return watch::filter_settings_of(config->value);
    };
    services.executor = &executor;
    services.stop = std::move(stop);
    if (host && host->pool()) {
        services.root_left_behind = [pool = host->pool()](const std::string& folder) {
            return sync::check_folder_root(*pool, folder).presence == sync::RootPresence::Unavailable;
        };
        services.stored_away_mounts = [pool = host->pool()](const std::string& folder) {
            return sync::away_mount_points(*pool, folder, folder);
        };
    }
    if (host) {
        // A start while a run is going on is remembered by the host and served when that run ends.
        auto trigger = std::make_shared<watch::DebouncedRun>(index_delay, [host] {
            (void)host->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler);
        });
        services.on_recorded = [trigger] { trigger->notify(); };
    }
    return std::make_shared<watch::WatcherRegistry>(std::move(services));
}

std::shared_ptr<sync::IntegrationSyncTrigger> make_sync_trigger(PipelineServices services) {
    using Failure = sync::TriggeredRunFailure;
    // Without the search model the run still stores and keyword-indexes; its items are embedded once it is there.
    auto run = [host = services.host](sync::IntegrationKind kind) -> std::expected<sync::TriggeredRun, Failure> {
        if (!host) {
            return std::unexpected(Failure{Failure::Kind::Other,
                                           pipeline::make_pipeline_error(pipeline::PipelineError::Configuration,
                                                                         "EmbeddingsManager not available")
                                               .message()});
        }
        // The host builds the integration's provider from the settings in force (local files and every
        // integration whose module registered a factory) and refuses a kind nobody registered.
        // The assistant's sync looks at the folders, not only at what the watchers queued.
        if (kind == sync::IntegrationKind::Files) host->pending_changes()->request_full_walk_of_all();
        auto response = host->run_asked(kind, pipeline::PipelineTrigger::SyncTrigger);
        if (!response) {
            Failure failure{Failure::Kind::Other, response.error().message()};
            if (response.error().is(pipeline::PipelineError::Cancelled)) failure.kind = Failure::Kind::Cancelled;
            if (response.error().is(pipeline::PipelineError::AlreadyRunning)) failure.kind = Failure::Kind::AlreadyRunning;
            return std::unexpected(std::move(failure));
        }
        sync::TriggeredRun outcome;
        if (const auto errors = response->find("errors"); errors != response->end() && errors->is_array()) {
            for (const auto& error : *errors) {
                if (error.is_string()) outcome.errors.push_back(error.get<std::string>());
            }
        }
        // What the run could not read or store is part of its answer too, not only of the log: the agent must not
        // take a partial run for a complete one.
        if (const auto skipped = response->find("skipped"); skipped != response->end() && skipped->is_array()) {
            for (const auto& reason : *skipped) {
                if (reason.is_string()) outcome.errors.push_back("Skipped: " + reason.get<std::string>());
            }
        }
        if (const auto failed = count_of(*response, "items_failed"); failed > 0)
            outcome.errors.push_back(fmt::format("{} items failed", failed));
        outcome.items_synced = count_of(*response, "items_synced");
        outcome.items_deleted = count_of(*response, "items_deleted");
        outcome.items_indexed = count_of(*response, "items_indexed");
        outcome.items_embedded = count_of(*response, "items_embedded");
        outcome.duration = std::chrono::milliseconds(count_of(*response, "duration_ms"));
        return outcome;
    };
    return std::make_shared<sync::IntegrationSyncTrigger>(std::move(run));
}

}  // namespace lumora::app
