// The Microsoft 365 tools of the running program: their handlers built over the database and the session's token
// manager, the organisation tools' token listener, the index search, the synchronisation service of the sync tool
// (the pipeline run of one integration), and the tool switches that follow the settings and the sign-in.
//
// Thread-safety: built on the start-up thread; afterwards the handlers and the listener run on any thread.
#pragma once

#include <memory>

#include "auth/token_manager.h"
#include "pipeline/pipeline_host.h"
#include "search/hybrid_search.h"
#include "sync/sync_trigger.h"
#include "state/app_state.h"
#include "tools/internal_servers.h"
#include "tools/m365/m365_tools.h"
#include "tools/m365/orgnav_server.h"

namespace lumora::app {

struct M365ToolHandlers {
    std::shared_ptr<tools::M365Tools> integrations;
    std::shared_ptr<tools::OrgNavServer> orgnav;
};

M365ToolHandlers make_m365_tool_handlers(std::shared_ptr<store::DbPool> pool,
                                         std::shared_ptr<auth::TokenManager> tokens);

// The sync tool over the integration sync trigger: the SyncResult of one integration's pipeline run, or the
// trigger's error text ("Unknown integration: …", "Sync cancelled", "Sync for '{}' is already running",
// "Sync failed: {}"); without a trigger, "Sync not available in this context".
tools::SyncService sync_tool_service(std::shared_ptr<sync::IntegrationSyncTrigger> trigger);

// Installs the search and the sync service, registers the token listeners, and keeps the tool switches in step
// with the integrations' settings and the sign-in.
void connect_m365_tools(const M365ToolHandlers& handlers, std::shared_ptr<const tools::InternalServers> servers,
                        std::shared_ptr<sync::IntegrationSyncTrigger> trigger, std::shared_ptr<search::HybridSearch> search,
                        std::shared_ptr<SharedConfig> config, const std::shared_ptr<auth::TokenManager>& tokens);

// Recomputes the Microsoft 365 tool switches from the settings in force; called when the settings change.
void refresh_m365_tool_switches(const tools::InternalServers& servers, const config::IntegrationsConfig& integrations,
                                bool signed_in);

}  // namespace lumora::app
