#include "startup/background_tasks.h"

#include <utility>

#include <fmt/format.h>

#include "log/logger.h"
#include "telemetry/telemetry_client.h"

namespace lumora::app {

void start_auto_watchers(const StartFileWatcher& start_file_watcher, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        auto started = start_file_watcher(folder);
        if (started) {
            log::info("auto_watcher", fmt::format("Auto-started watcher for: {}", folder));
        } else {
            log::error("auto_watcher", fmt::format("Failed to start watcher for {}: {}", folder, started.error().message()));
        }
    }
}

void connect_external_servers_at_startup(ExternalServerLifecycle& servers, PluginLauncher* plugins,
                                         telemetry::TelemetryClient* telemetry) {
    if (auto loaded = servers.load_config(); !loaded) {
        log::error("external_mcp", fmt::format("Failed to load external servers config: {}", loaded.error().message()));
    }
    if (plugins != nullptr) {
        for (const auto& id : plugins->enabled_plugins()) {
            auto registration = plugins->register_plugin_server(id, servers);
            using Failure = PluginLauncher::Registration::Failure;
            if (registration.failure == Failure::Build) {
                log::error("plugins", fmt::format("Failed to build config for plugin '{}': {}", id, registration.error));
            } else if (registration.failure == Failure::Register) {
                log::error("plugins", fmt::format("Failed to register plugin '{}': {}", id, registration.error));
            }
        }
    }
    std::vector<std::pair<std::string, core::Result<void>>> attempts;
    auto names = servers.auto_connect_candidates();
    auto outcomes = servers.connect_servers(names);
    for (std::size_t i = 0; i < names.size() && i < outcomes.size(); ++i)
        attempts.emplace_back(std::move(names[i]), std::move(outcomes[i]));
    std::size_t connected = 0;
    for (const auto& [name, outcome] : attempts) {
        if (outcome) {
            ++connected;
            log::info("external_mcp", fmt::format("Auto-connected external server: {}", name));
            continue;
        }
        log::error("external_mcp", fmt::format("Failed to auto-connect server '{}': {}", name, outcome.error().message()));
        if (telemetry != nullptr) telemetry->track_mcp_connection_error(name, "auto_connect", outcome.error().message());
    }
    if (!attempts.empty()) {
        log::info("external_mcp",
                  fmt::format("External MCP servers: {} attempted, {} connected", attempts.size(), connected));
    }
}

}  // namespace lumora::app
