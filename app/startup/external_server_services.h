// The external tool servers in the running program: one registry over the product folder
// (`external_servers.json` beside the protection key), handed to start-up and shutdown through
// `ExternalServerLifecycle`, to the tool hub as its external-server manager, and to the chat runs and commands.
//
// Start-up's background task loads the file, registers the enabled plugins' servers, then connects every
// auto-connect server; the connections run concurrently, each under the registry's connect deadline. Shutdown
// disconnects them all, which ends their child processes.
//
// Thread-safety: call `add_external_server_services` once from the start-up thread; the rest from any thread.
#pragma once

#include <memory>
#include <string>

#include "mcp/external_server_manager.h"
#include "startup/launch_services.h"

namespace lumora {
class Folders;
}

namespace lumora::app {

// Creates the registry (over the product folder, "." when it cannot be determined) and sets
// `services.external_servers` to it, unless a lifecycle was given already.
void add_external_server_services(LaunchServices& services, const Folders& folders, const std::string& app_version);

// The registry behind a lifecycle that `add_external_server_services` made; null for any other (or none).
std::shared_ptr<mcp::ExternalServerManager> external_server_registry(const std::shared_ptr<ExternalServerLifecycle>& lifecycle);

}  // namespace lumora::app
