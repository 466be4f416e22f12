/*
 * Adapts the external-server registry to the lifecycle interface that start-up and shutdown work
 * with. Most calls pass straight through, but connecting several servers is spread over threads.
 * The adapter is private to this code, so `external_server_registry` is the way back from the
 * interface to the registry for callers that need its full type.
 */
#include "startup/external_server_services.h"

#include <future>
#include <vector>

#include "log/folders.h"
#include "mcp/external_server_manager.h"

namespace lumora::app {

namespace {

class RegistryLifecycle final : public ExternalServerLifecycle {
public:
    explicit RegistryLifecycle(std::shared_ptr<mcp::ExternalServerManager> registry) : registry_(std::move(registry)) {}

    core::Result<void> load_config() override { return registry_->load_config(); }
    std::vector<std::string> auto_connect_candidates() override { return registry_->auto_connect_candidates(); }
    core::Result<void> connect_server(const std::string& name) override { return registry_->connect_server(name); }
    std::vector<core::Result<void>> connect_servers(const std::vector<std::string>& names) override {
        // Each attempt has its own deadline inside the registry, so the slowest server bounds the whole start.
        std::vector<std::future<core::Result<void>>> attempts;
        // All attempts are started before the first result is awaited; calling `get` in this loop
        // would connect the servers one after another. `std::launch::async` rules out deferred
        // execution, which would have the same effect. Each task owns its copy of the name and a
        // share of the registry.
        for (const auto& name : names) {
            attempts.push_back(std::async(std::launch::async, [registry = registry_, name] {
                return registry->connect_server(name);
            }));
        }
        std::vector<core::Result<void>> outcomes;
        // Waits in the order of `names`, so outcome i belongs to name i even when a later server
        // answers first.
        for (auto& attempt : attempts) outcomes.push_back(attempt.get());
        return outcomes;
    }
    void disconnect_all_external_servers(std::chrono::milliseconds) override { registry_->disconnect_all(); }

    const std::shared_ptr<mcp::ExternalServerManager>& registry() const { return registry_; }

private:
    std::shared_ptr<mcp::ExternalServerManager> registry_;
};

}  // namespace

void add_external_server_services(LaunchServices& services, const Folders& folders, const std::string& app_version) {
    if (services.external_servers) return;
    mcp::ExternalServerOptions options;
    options.data_dir = folders.app_data_dir().value_or(std::filesystem::path("."));
    options.client_version = app_version;
    services.external_servers =
        std::make_shared<RegistryLifecycle>(std::make_shared<mcp::ExternalServerManager>(std::move(options)));
}

std::shared_ptr<mcp::ExternalServerManager> external_server_registry(const std::shared_ptr<ExternalServerLifecycle>& lifecycle) {
    // The cast gives null both for an empty pointer and for another implementation, so neither
    // needs its own check.
    const auto* ours = dynamic_cast<const RegistryLifecycle*>(lifecycle.get());
    return ours != nullptr ? ours->registry() : nullptr;
}

}  // namespace lumora::app
