// Fakes of the services start-up is given: model clients and the external-server and plugin managers.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "llm/llm_client.h"
#include "startup/launch_services.h"
#include "support/temp_dir.h"

namespace app_test {

// Everything the session log of this test process holds (the test main points APPDATA at a fresh folder).
inline std::string session_log() {
    std::string all;
    const auto logs = std::filesystem::path(std::getenv("APPDATA")) / "lumora" / "logs";
    if (!std::filesystem::exists(logs)) return all;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) all += testing_support::read_file(entry.path());
    return all;
}

class FakeClient final : public lumora::llm::LlmClient {
public:
    FakeClient(bool ready, std::string name) : ready_(ready), name_(std::move(name)) {}
    core::Result<lumora::llm::LlmResponse> chat(lumora::llm::LlmRequest, const core::CancellationToken&) override {
        return core::fail("fake");
    }
    core::Result<std::unique_ptr<lumora::llm::LlmEventStream>> chat_stream(lumora::llm::LlmRequest,
                                                                           const core::CancellationToken&) override {
        return core::fail("fake");
    }
    bool is_ready() const override { return ready_; }
    std::string model_name() const override { return name_; }

private:
    bool ready_;
    std::string name_;
};

// Servers from the file and from plugins; connecting fails for the names in `failing`.
class FakeServers final : public lumora::app::ExternalServerLifecycle {
public:
    std::vector<lumora::app::ExternalServerSettings> file_servers;
    std::optional<std::string> load_error;
    std::map<std::string, std::string> failing;  // name -> error text
    std::vector<std::string> connected;
    std::vector<std::string> registered;  // in order
    // disconnect_all_external_servers blocks until `release` is cancelled.
    core::CancellationToken release = core::CancellationToken::never();
    std::atomic<bool> disconnect_started = false;
    std::atomic<bool> disconnect_finished = false;

    core::Result<void> load_config() override {
        if (load_error) return core::fail(*load_error);
        for (const auto& s : file_servers)
            if (s.enabled) add(s);
        return {};
    }
    void add(const lumora::app::ExternalServerSettings& s) {
        std::lock_guard lock(mutex_);
        registered.push_back(s.name);
        settings_[s.name] = s;
    }
    std::vector<std::string> auto_connect_candidates() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& name : registered)
            if (settings_[name].auto_connect) names.push_back(name);
        return names;
    }
    core::Result<void> connect_server(const std::string& name) override {
        if (auto f = failing.find(name); f != failing.end()) return core::fail(f->second);
        connected.push_back(name);
        return {};
    }
    void disconnect_all_external_servers(std::chrono::milliseconds) override {
        disconnect_started = true;
        (void)release.wait_until(core::no_deadline());
        disconnect_finished = true;
    }

private:
    std::mutex mutex_;
    std::map<std::string, lumora::app::ExternalServerSettings> settings_;
};

class FakePlugins final : public lumora::app::PluginLauncher {
public:
    std::vector<std::string> enabled;
    std::map<std::string, Registration> outcomes;
    std::optional<std::string> load_error;
    int loads = 0;

    core::Result<void> load_state() override {
        ++loads;
        if (load_error) return core::fail(*load_error);
        return {};
    }
    std::vector<std::string> enabled_plugins() override { return enabled; }
    Registration register_plugin_server(const std::string& id, lumora::app::ExternalServerLifecycle& servers) override {
        if (auto o = outcomes.find(id); o != outcomes.end()) return o->second;
        static_cast<FakeServers&>(servers).add({id, true, true});
        return {};
    }
};

}  // namespace app_test
