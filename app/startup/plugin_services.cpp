#include "startup/plugin_services.h"

#include <utility>

#include <fmt/format.h>

#include "config/endpoints.h"
#include "core/concurrency/concurrency_error.h"
#include "downloads/download_manager.h"
#include "log/logger.h"

namespace lumora::app {

namespace {

class PluginManagerLauncher final : public PluginLauncher {
public:
    explicit PluginManagerLauncher(std::shared_ptr<plugins::PluginManager> manager) : manager_(std::move(manager)) {}

    core::Result<void> load_state() override { return manager_->load_state(); }

    std::vector<std::string> enabled_plugins() override {
        std::vector<std::string> ids;
        for (const auto& plugin : manager_->enabled_plugins()) ids.push_back(plugin.id);
        return ids;
    }

    // The manager registers through its own registry seam; `servers` is the same registry's start-up side.
    Registration register_plugin_server(const std::string& id, ExternalServerLifecycle&) override {
        bool build_failed = false;
        auto registered = manager_->register_plugin_server(id, build_failed);
        if (registered) return {};
        return Registration{build_failed ? Registration::Failure::Build : Registration::Failure::Register,
                            registered.error().message()};
    }

private:
    std::shared_ptr<plugins::PluginManager> manager_;
};

class RegistryPluginServerHost final : public plugins::PluginServerHost {
public:
    explicit RegistryPluginServerHost(std::shared_ptr<mcp::ExternalServerManager> registry)
        : registry_(std::move(registry)) {}

    core::Result<void> add_server(const plugins::PluginServerConfig& config, const core::CancellationToken& token,
                                  core::SteadyTime deadline) override {
        if (token.is_cancelled()) return core::fail(core::make_error(core::ConcurrencyError::Cancelled));
        mcp::ExternalServerConfig server;
        server.name = config.name;
        server.command = config.command;
        server.args = config.args;
        server.env = config.env;
        server.enabled = config.enabled;
        server.auto_connect = config.auto_connect;
        server.allowed_tools = config.allowed_tools;
        server.remote_url = config.remote_url;
        server.bearer_env = config.bearer_env;
        // No deadline (start-up, configure): the registry's own connect time-out applies.
        std::optional<std::chrono::milliseconds> limit;
        if (deadline != core::no_deadline()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds::zero()) {
                return core::fail(core::make_error(core::ConcurrencyError::TimedOut));
            }
            limit = left;
        }
        return registry_->add_server(std::move(server), limit);
    }

    core::Result<void> remove_server(const std::string& name) override { return registry_->remove_server(name); }

private:
    std::shared_ptr<mcp::ExternalServerManager> registry_;
};

}  // namespace

std::shared_ptr<plugins::PluginServerHost> make_plugin_server_host(std::shared_ptr<mcp::ExternalServerManager> registry) {
    if (!registry) return nullptr;
    return std::make_shared<RegistryPluginServerHost>(std::move(registry));
}

plugins::PluginDownload make_plugin_download() {
    return [](const std::string& url, const std::filesystem::path& destination, const std::string& expected_sha256,
              const plugins::PluginDownloadProgressFn& on_progress,
              const core::CancellationToken& token) -> core::Result<void> {
        auto manager = downloads::DownloadManager::create();
        if (!manager) return core::fail(std::move(manager.error()));
        auto job = downloads::DownloadConfig::make(url, destination).with_checksum(expected_sha256);
        const downloads::ProgressCallback progress = [&on_progress](const downloads::TransferProgress& step) {
            if (!on_progress) return;
            on_progress(plugins::PluginDownloadProgress{.downloaded_bytes = step.downloaded_bytes,
                                                        .total_bytes = step.total_bytes,
                                                        .percentage = step.percentage});
        };
        auto done = manager->download(std::move(job), progress, token);
        if (!done) return core::fail(std::move(done.error()));
        return {};
    };
}

std::shared_ptr<plugins::PluginManager> start_plugin_manager(PluginServiceInputs inputs) {
    plugins::PluginManagerOptions options;
    options.data_dir = inputs.product_dir;
    const auto endpoints = config::Endpoints::for_process();
    options.catalogue = plugins::builtin_plugin_catalog(endpoints ? *endpoints : config::Endpoints{});
    options.open_protector = [dir = inputs.product_dir] { return config::DataProtector::open_in(dir); };
    options.servers = std::move(inputs.servers);
    options.download = std::move(inputs.download);
    auto manager = std::make_shared<plugins::PluginManager>(std::move(options));
    if (auto loaded = manager->load_state(); !loaded) {
        log::error("plugins", fmt::format("Failed to load plugin state: {}", loaded.error().message()));
    }
    return manager;
}

std::shared_ptr<PluginLauncher> make_plugin_launcher(std::shared_ptr<plugins::PluginManager> manager) {
    return std::make_shared<PluginManagerLauncher>(std::move(manager));
}

}  // namespace lumora::app
