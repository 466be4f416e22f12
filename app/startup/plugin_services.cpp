#include "startup/plugin_services.h"

#include <utility>

#include <fmt/format.h>

#include "config/endpoints.h"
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

}  // namespace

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
