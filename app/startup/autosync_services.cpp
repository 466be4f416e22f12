#include "startup/autosync_services.h"

#include <fmt/format.h>

#include "autosync/scheduled_sync.h"
#include "log/logger.h"

namespace lumora::app {

std::shared_ptr<autosync::SchedulerState> start_auto_sync(AutoSyncInputs inputs, core::CancellationToken stop) {
    auto read_integrations = [config = inputs.config]() -> config::IntegrationsConfig {
        if (!config) return {};
        auto guard = config->lock.acquire(core::CancellationToken::never());
        return config->value.integrations;
    };
    auto state = std::make_shared<autosync::SchedulerState>(autosync::AutoSyncServices{
        .pool = inputs.pool,
        .events = inputs.events,
        .run = autosync::scheduled_sync_over_pipeline(inputs.pipeline, std::move(read_integrations)),
        .executor = inputs.executor,
        .stop = std::move(stop),
        .clock = inputs.clock,
    });
    if (inputs.executor != nullptr) {
        auto spawned = inputs.executor->spawn([state] { (void)state->initialize(); });
        if (!spawned) {
            log::error("startup", fmt::format("Failed to start the integration sync scheduler: {}",
                                              spawned.error().message()));
        }
    }
    return state;
}

}  // namespace lumora::app
