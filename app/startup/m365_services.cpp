#include "startup/m365_services.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text/case_mapping.h"
#include "log/logger.h"
#include "pipeline/pipeline_coordinator.h"

namespace lumora::app {

namespace {

// Follows the sign-in: the Microsoft 365 tools are offered while an account is signed in.
class M365SwitchListener final : public auth::TokenListener {
public:
    M365SwitchListener(std::weak_ptr<const tools::InternalServers> servers, std::shared_ptr<SharedConfig> config)
        : servers_(std::move(servers)), config_(std::move(config)) {}

    void on_token_updated(std::string_view) override { refresh(true); }
    void on_token_cleared() override { refresh(false); }
    std::string name() const override { return "M365ToolSwitches"; }

private:
    void refresh(bool signed_in) {
        auto servers = servers_.lock();
        if (!servers || !config_) return;
        config::IntegrationsConfig integrations;
        {
            auto guard = config_->lock.acquire(core::CancellationToken::never());
            integrations = config_->value.integrations;
        }
        refresh_m365_tool_switches(*servers, integrations, signed_in);
    }

    std::weak_ptr<const tools::InternalServers> servers_;
    std::shared_ptr<SharedConfig> config_;
};

}  // namespace

M365ToolHandlers make_m365_tool_handlers(std::shared_ptr<store::DbPool> pool,
                                         std::shared_ptr<auth::TokenManager> tokens) {
    tools::M365ToolServices services;
    services.pool = std::move(pool);
    services.tokens = tokens;
    M365ToolHandlers handlers;
    handlers.orgnav = std::make_shared<tools::OrgNavServer>(tokens, services.graph_options);
    handlers.integrations = std::make_shared<tools::M365Tools>(std::move(services));
    return handlers;
}

tools::SyncService sync_tool_service(std::shared_ptr<sync::IntegrationSyncTrigger> trigger) {
    return [trigger = std::move(trigger)](std::string_view name) -> std::expected<core::Json, std::string> {
        if (!trigger) return std::unexpected(std::string("Sync not available in this context"));
        auto run = trigger->trigger_integration_sync(name);
        if (!run) return std::unexpected(std::move(run.error()));
        core::Json result = core::Json::object();
        result["integration"] = run->integration;
        result["items_synced"] = run->items_synced;
        result["items_deleted"] = run->items_deleted;
        result["items_indexed"] = run->items_indexed;
        result["items_embedded"] = run->items_embedded;
        result["duration_secs"] = run->duration_secs;
        result["errors"] = run->errors;
        return result;
    };
}

void refresh_m365_tool_switches(const tools::InternalServers& servers, const config::IntegrationsConfig& integrations,
                                bool signed_in) {
    const auto next = tools::m365_enabled_features(tools::get_enabled_features(servers), integrations.calendar_enabled,
                                                   integrations.outlook_enabled, integrations.teams_enabled,
                                                   integrations.onenote_enabled, signed_in);
    tools::set_enabled_features(servers, next);
}

void connect_m365_tools(const M365ToolHandlers& handlers, std::shared_ptr<const tools::InternalServers> servers,
                        std::shared_ptr<sync::IntegrationSyncTrigger> trigger, std::shared_ptr<search::HybridSearch> search,
                        std::shared_ptr<SharedConfig> config, const std::shared_ptr<auth::TokenManager>& tokens) {
    if (handlers.integrations) {
        handlers.integrations->set_search(std::move(search));
        handlers.integrations->set_sync_service(sync_tool_service(std::move(trigger)));
    }
    if (!tokens) return;
    if (handlers.orgnav) tokens->add_listener(handlers.orgnav);
    if (servers) tokens->add_listener(std::make_shared<M365SwitchListener>(servers, std::move(config)));
}

}  // namespace lumora::app
