// The run function of the auto-sync loop over the indexing pipeline: one integration's pipeline run, started with
// the scheduler's caller origin, after checking that the integration is switched on. Outcomes: success; the skips
// "skipped:integration_disabled" (switched off now, or refused as switched off by the pipeline) and
// "skipped:already_running" (a run from elsewhere holds the integration), "skipped:no_folders" (OneDrive with no
// folder chosen, OneNote with every chosen notebook deleted at the service); otherwise the pipeline error's text.
//
// Thread-safety: the returned function may run on any thread; it reads the configuration through `read_integrations`.
#pragma once

#include <functional>
#include <memory>

#include "autosync/auto_sync_loop.h"
#include "config/integrations_config.h"

namespace lumora::pipeline {
class PipelineHost;
}

namespace lumora::autosync {

// Whether the configuration lets the integration synchronise: e-mail, Teams, OneNote and OneDrive follow their
// switches, local files always may, the calendar never goes through the pipeline.
bool integration_switched_on(const config::IntegrationsConfig& integrations, IntegrationKind kind);

RunScheduledSync scheduled_sync_over_pipeline(std::shared_ptr<pipeline::PipelineHost> host,
                                              std::function<config::IntegrationsConfig()> read_integrations);

}  // namespace lumora::autosync
