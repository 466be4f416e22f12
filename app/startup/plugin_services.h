// The plugin manager at start-up: created once over the product folder with the compiled-in catalogue, its state
// file loaded (a failure is logged and the program goes on with no plugins), and the start-up side through which the
// external-server task registers the enabled plugins' servers.
//
// Thread-safety: call from the start-up thread; the results are shared handles safe from any thread.
#pragma once

#include <filesystem>
#include <memory>

#include "mcp/external_server_manager.h"
#include "plugins/plugin_manager.h"
#include "plugins/plugin_seams.h"
#include "startup/launch_services.h"

namespace lumora::app {

struct PluginServiceInputs {
    std::filesystem::path product_dir = std::filesystem::path(".");
    // The external-server registry and the download service; absent in a build without them.
    std::shared_ptr<plugins::PluginServerHost> servers = {};
    plugins::PluginDownload download = {};
};

std::shared_ptr<plugins::PluginManager> start_plugin_manager(PluginServiceInputs inputs);

// The plugin manager's view of the external-server registry: a plugin's server is registered, connected within the
// caller's deadline and removed through the same registry the tools popover lists.
std::shared_ptr<plugins::PluginServerHost> make_plugin_server_host(std::shared_ptr<mcp::ExternalServerManager> registry);

// The plugin manager's downloads through the program's download service (resume, retries, SHA-256 checked).
plugins::PluginDownload make_plugin_download();

// The start-up operations over `manager`, for LaunchServices::plugins.
std::shared_ptr<PluginLauncher> make_plugin_launcher(std::shared_ptr<plugins::PluginManager> manager);

}  // namespace lumora::app
