// The long-running tasks started at the end of start-up, never waited for: the watchers of the configured folders
// and the connection of the external tool servers and enabled plugins. Neither retries anything; a folder or
// server that fails stays so until the user acts on it.
// Thread-safety: each runs on a pool thread of its own; the services they are given guard their own state.
#pragma once

#include <string>
#include <vector>

#include "startup/launch_services.h"

namespace lumora::telemetry {
class TelemetryClient;
}

namespace lumora::app {

// Starts the watcher of each folder in order, one after another, logging each outcome (module "auto_watcher").
void start_auto_watchers(const StartFileWatcher& start_file_watcher, const std::vector<std::string>& folders);

// Loads external_servers.json, registers the enabled plugins, connects every auto-connect server (concurrently
// when the lifecycle can), then logs the outcomes and sends "mcp_connection_error" for each failure (when telemetry is present).
void connect_external_servers_at_startup(ExternalServerLifecycle& servers, PluginLauncher* plugins,
                                         telemetry::TelemetryClient* telemetry);

}  // namespace lumora::app
