// The integration switches of the settings: switching a Microsoft 365 source on or off (its switch in the settings,
// the tools the chat may use, the first calendars or notebooks when switched on, its indexed data when switched
// off), whether the shared sign-in is usable, the request for a new sign-in, and the time of a source's last
// synchronisation.
//
// Remote listings run before the settings are locked, and a change is saved before it is put in force, so a slow
// Graph request never holds up other settings commands and memory never disagrees with config.json.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "autosync/integration_switch.h"
#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "commands/graph_command_support.h"
#include "core/event_sink.h"
#include "core/json/json_value.h"
#include "core/json/record.h"
#include "graph/graph_requests.h"
#include "log/logger.h"
#include "pipeline/pipeline_host.h"
#include "tools/m365/m365_tools.h"

namespace lumora::commands {

namespace {

constexpr std::string_view kIntegrationLog = "config";

struct ToggleArgs {
    std::string integration;
    bool enabled = false;
};
const core::json::Record<ToggleArgs>& json_record(core::json::Tag<ToggleArgs>) {
    using core::json::field;
    static const core::json::Record<ToggleArgs> record("ToggleArgs", field("integration", &ToggleArgs::integration),
                                                       field("enabled", &ToggleArgs::enabled));
    return record;
}

struct NameArgs {
    std::string integration;
};
const core::json::Record<NameArgs>& json_record(core::json::Tag<NameArgs>) {
    static const core::json::Record<NameArgs> record("NameArgs", core::json::field("integration", &NameArgs::integration));
    return record;
}

struct SyncTimeArgs {
    std::string integration;
    std::int64_t timestamp = 0;
};
const core::json::Record<SyncTimeArgs>& json_record(core::json::Tag<SyncTimeArgs>) {
    using core::json::field;
    static const core::json::Record<SyncTimeArgs> record("SyncTimeArgs", field("integration", &SyncTimeArgs::integration),
                                                         field("timestamp", &SyncTimeArgs::timestamp));
    return record;
}

std::unexpected<std::string> unknown_integration(std::string_view name, bool logged) {
    if (logged) log::error(kIntegrationLog, fmt::format("Unknown integration: {}", name));
    return std::unexpected(fmt::format("Unknown integration: {}", name));
}

// Calendars fetched to be kept as the choice, with the fence of the account they were fetched for.
struct FetchedCalendars {
    std::vector<config::CalendarSelection> selections;
    graph::AccountFence fence;
};

// The calendars to keep when the calendar is switched on with none chosen yet; absent when nothing is to be stored.
std::optional<FetchedCalendars> fetch_calendars(CommandContext& context) {
    const bool none_chosen =
        read_config(context, [](const config::AppConfig& c) { return c.integrations.calendar_sync.enabled_calendars.empty(); });
    if (!none_chosen) return std::nullopt;
    log::info(kIntegrationLog, "Auto-fetching calendars on enable...");
    auto client = graph_support::client(context, "update_integration");
    std::string failure;
    if (client) {
        auto calendars = graph::list_calendars(*client);
        if (calendars) {
            auto selections = autosync::calendar_selections(*calendars);
            log::info(kIntegrationLog, fmt::format("Fetched {} calendars, enabling all by default", selections.size()));
            return FetchedCalendars{std::move(selections), client->fence()};
        }
        failure = fmt::format("Failed to fetch calendars: {}", calendars.error().message());
    } else {
        failure = fmt::format("Failed to get token: {}", client.error());
    }
    log::warn(kIntegrationLog, fmt::format("Failed to auto-fetch calendars: {}. User can sync manually.", failure));
    return std::nullopt;
}

void fetch_notebooks(CommandContext& context) {
    log::info(kIntegrationLog, "Auto-fetching OneNote notebooks on enable...");
    auto client = graph_support::client(context, "update_integration");
    std::string failure;
    if (client) {
        auto notebooks = graph::list_notebooks(*client);
        if (notebooks) {
            if (context.db != nullptr) autosync::store_fetched_notebooks(*context.db, client->fence(), *notebooks, unix_now(context));
            log::info(kIntegrationLog, fmt::format("Fetched {} OneNote notebooks", notebooks->size()));
            return;
        }
        failure = fmt::format("Failed to fetch notebooks: {}", notebooks.error().message());
    } else {
        failure = fmt::format("Failed to get token: {}", client.error());
    }
    log::warn(kIntegrationLog, fmt::format("Failed to auto-fetch OneNote notebooks: {}. User can refresh manually.", failure));
}

// The chat's Microsoft 365 tools follow the switches while a session token can be had.
void refresh_tool_switches(CommandContext& context, const config::IntegrationsConfig& integrations) {
    if (context.features == nullptr) return;
    const bool signed_in = context.token_manager && context.token_manager->get_access_token().has_value();
    auto write = context.features->lock.acquire_write(core::CancellationToken::never());
    if (!write) return;
    context.features->value =
        tools::m365_enabled_features(context.features->value, integrations.calendar_enabled,
                                     integrations.outlook_enabled, integrations.teams_enabled,
                                     integrations.onenote_enabled, signed_in);
    log::info(kIntegrationLog, fmt::format("MCP features updated: calendar={}, email={}, teams={}, onenote={}",
                                   integrations.calendar_enabled, integrations.outlook_enabled,
                                   integrations.teams_enabled, integrations.onenote_enabled));
}

// A run of the source still going on would write its rows back after the removal: it is cancelled and awaited.
void stop_running_sync(CommandContext& context, sync::IntegrationKind kind) {
    if (!context.pipeline) return;
    auto& coordinator = context.pipeline->coordinator();
    (void)coordinator.cancel(kind);
    const auto deadline = std::chrono::steady_clock::now() + context.indexing_stop_limit;
    while (coordinator.is_running(kind)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warn(kIntegrationLog, fmt::format("The {} synchronisation did not stop in time; removing its data anyway",
                                           sync::integration_display(kind)));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

CommandResult update_integration(CommandContext& context, const ToggleArgs& args) {
    const std::string& name = args.integration;
    log::info(kIntegrationLog, fmt::format("Updating integration '{}' to: {}", name, args.enabled));
    if (!autosync::is_integration_name(name)) return unknown_integration(name, true);

    std::optional<FetchedCalendars> calendars;
    if (args.enabled && name == "calendar") calendars = fetch_calendars(context);
    if (args.enabled && name == "onenote") fetch_notebooks(context);
    // The fetched calendars are the account's data: saved as the choice under its fence, like stored rows, so a
    // sign-in of another account meanwhile (which resets the choice) never gets the previous account's calendars.
    std::optional<graph::FenceHold> calendars_hold;
    if (calendars) {
        if (auto held = calendars->fence.hold()) {
            calendars_hold.emplace(std::move(*held));
        } else {
            log::warn(kIntegrationLog, "The Microsoft account changed while the calendars were fetched: none is kept");
            calendars.reset();
        }
    }

    bool calendars_stored = false;
    bool refused = false;
    auto changed = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<config::IntegrationsConfig> {
            if (auto applied = autosync::apply_integration_switch(copy.integrations, name, args.enabled); !applied) {
                refused = true;  // already logged by the switch rules
                return std::unexpected(applied.error());
            }
            auto& chosen = copy.integrations.calendar_sync.enabled_calendars;
            if (calendars && chosen.empty()) {
                chosen = calendars->selections;
                calendars_stored = true;
            }
            return copy.integrations;
        },
        "{}");
    calendars_hold.reset();
    if (!changed) {
        if (!refused) log::error(kIntegrationLog, fmt::format("Failed to save config: {}", changed.error()));
        return std::unexpected(changed.error());
    }
    if (calendars_stored && context.events != nullptr) {
        config::CalendarSyncConfig announced{changed->calendar_sync.enabled_calendars};
        context.events->emit("calendar-config-updated", core::json::record_to_json(announced));
    }
    if (context.telemetry != nullptr) {
        core::Json properties = core::Json::object();
        properties["enabled"] = args.enabled;
        properties["integration"] = name;
        context.telemetry->track_event("integration_toggled", properties);
    }
    refresh_tool_switches(context, *changed);
    if (!args.enabled && context.db != nullptr) {
        if (auto kind = autosync::integration_with_removable_runs(name)) stop_running_sync(context, *kind);
        (void)autosync::remove_integration_data(*context.db, name, {}, context.removals.get());
    }
    log::info(kIntegrationLog, fmt::format("Integration '{}' updated successfully", name));
    return core::Json();
}

// Usable means a token can be had now (refreshed when needed), so a signed-in user is not sent through the browser
// again merely because the cached access token is about to expire.
CommandResult check_integration_permissions(CommandContext& context, const NameArgs& args) {
    log::info(kIntegrationLog, fmt::format("Checking permissions for integration: {}", args.integration));
    if (!autosync::is_integration_name(args.integration)) return unknown_integration(args.integration, true);
    if (!context.token_manager || !context.token_manager->get_access_token()) {
        log::info(kIntegrationLog, fmt::format("No tokens stored for '{}' - returning false", args.integration));
        return core::Json(false);
    }
    log::info(kIntegrationLog, fmt::format("Token check for '{}': valid=true", args.integration));
    return core::Json(true);
}

CommandResult request_integration_permissions(CommandContext& context, const NameArgs& args) {
    log::info(kIntegrationLog, fmt::format("Requesting permissions for integration: {}", args.integration));
    if (!autosync::is_integration_name(args.integration)) return unknown_integration(args.integration, true);
    log::info(kIntegrationLog, fmt::format("Emitting oauth-login-required for '{}'", args.integration));
    if (context.events == nullptr) {
        log::error(kIntegrationLog, "Failed to emit event: no window to tell");
        return std::unexpected(std::string("Failed to request permissions: no window to tell"));
    }
    core::Json payload = core::Json::object();
    payload["integration"] = args.integration;
    context.events->emit("oauth-login-required", payload);
    return core::Json();
}

CommandResult update_integration_sync_time(CommandContext& context, const SyncTimeArgs& args) {
    if (!autosync::is_integration_name(args.integration)) return unknown_integration(args.integration, false);
    auto changed = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<void> {
            *copy.integrations.last_sync(args.integration) = args.timestamp;
            return {};
        },
        "{}");
    if (!changed) return std::unexpected(changed.error());
    return core::Json();
}

}  // namespace

void register_integration_commands(CommandTable& table) {
    table.add_with_args<ToggleArgs>("update_integration", RunMode::Task, update_integration);
    table.add_with_args<NameArgs>("check_integration_permissions", RunMode::Task, check_integration_permissions);
    table.add_with_args<NameArgs>("request_integration_permissions", RunMode::Task, request_integration_permissions);
    table.add_with_args<SyncTimeArgs>("update_integration_sync_time", RunMode::Task, update_integration_sync_time);
}

}  // namespace lumora::commands
