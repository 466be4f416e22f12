// What the sign-in tests share: a token store in a temporary folder, services pointed at the loopback identity
// and Graph peer, and the fakes for the application's parts the sign-in reaches (telemetry, remote configuration).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/auth_commands.h"
#include "auth/sign_in_services.h"
#include "auth/token_store.h"
#include "config/data_protector.h"
#include "config/endpoints.h"
#include "core/concurrency/task_pool.h"
#include "support/fake_clock.h"
#include "support/microsoft_identity_peer.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace lumora::auth::testing {

inline std::shared_ptr<const TokenStore> make_store(const std::filesystem::path& product_dir) {
    auto protector = config::DataProtector::open_in(product_dir);
    return std::make_shared<const TokenStore>(product_dir / "tokens", std::move(*protector));
}

inline config::Endpoints peer_endpoints(const testing_support::MicrosoftIdentityPeer& peer, int callback_port = 9898) {
    config::Endpoints endpoints;
    endpoints.microsoft_identity_url = peer.identity_url();
    endpoints.microsoft_graph_url = peer.graph_url();
    endpoints.sign_in_callback_port = std::to_string(callback_port);
    return endpoints;
}

// Services with short time-outs so a hanging peer fails a test in well under a second.
inline std::shared_ptr<SignInServices> make_services(const testing_support::MicrosoftIdentityPeer& peer,
                                                     std::shared_ptr<const TokenStore> store, const core::Clock& clock,
                                                     int callback_port = 9898) {
    auto services = std::make_shared<SignInServices>(
        *SignInServices::make(peer_endpoints(peer, callback_port), std::move(store), clock));
    services->http_options.total_timeout = std::chrono::milliseconds(800);
    return services;
}

// One auth client of the default organisation over the peer and a store in a temporary folder, on a fake clock.
class ClientFixture : public ::testing::Test {
protected:
    ClientFixture()
        : store(make_store(dir.path())), services(make_services(peer, store, clock)),
          client(*MicrosoftAuthClient::create_default(services)) {}

    testing_support::TempDir dir;
    testing_support::MicrosoftIdentityPeer peer;
    testing_support::FakeClock clock;
    std::shared_ptr<const TokenStore> store;
    std::shared_ptr<SignInServices> services;
    MicrosoftAuthClient client;
};

class FakeTelemetry final : public TelemetryService {
public:
    void track_event(std::string_view event, const core::Json& properties) override {
        std::lock_guard lock(mutex);
        events.push_back({std::string(event), properties});
    }
    std::vector<std::pair<std::string, nlohmann::ordered_json>> recorded() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

// A remote configuration whose fetch outcomes a test scripts; records how often it was asked.
class FakeRemoteConfig final : public RemoteConfigService {
public:
    bool backend_configured() override { return backend; }
    bool speech_key_present() override {
        std::lock_guard lock(mutex);
        return speech_key;
    }
    core::Result<bool> refresh_remote_config(const core::CancellationToken&) override {
        std::lock_guard lock(mutex);
        ++fetches;
        etags_seen.push_back(state.etag());
        if (clock != nullptr) fetch_times.push_back(clock->steady_now());
        changed.notify_all();
        core::Result<bool> outcome = true;
        if (!outcomes.empty()) {
            outcome = outcomes.front();
            outcomes.erase(outcomes.begin());
        }
        if (outcome && *outcome) {
            state.apply({{"voice_mode", true}}, "\"v1\"");
            if (key_on_fetch) speech_key = true;
        }
        return outcome;
    }
    config::RemoteConfigState& remote_state() override { return state; }
    int fetch_count() {
        std::lock_guard lock(mutex);
        return fetches;
    }
    bool wait_for_fetches(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return fetches >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    const core::Clock* clock = nullptr;
    std::vector<core::SteadyTime> fetch_times;
    bool backend = true;
    bool speech_key = false;
    bool key_on_fetch = false;
    int fetches = 0;
    std::vector<core::Result<bool>> outcomes;
    std::vector<std::optional<std::string>> etags_seen;
    config::RemoteConfigState state;
};

// Everything a sign-in command needs, wired to the peer, with fakes for the application's parts.
struct SignInHarness {
    explicit SignInHarness(OAuthCallbackOptions callback = {0, std::chrono::seconds(30)})
        : store(make_store(dir.path())),
          services(make_services(peer, store, clock, 9898)),
          token_manager(std::make_shared<TokenManager>(300, clock)),
          callback_server(events, callback, shutdown),
          poller(remote_config, events, pool, clock, shutdown),
          context{services, auth_state, token_manager, callback_server, events, poller, remote_config, &telemetry} {}

    ~SignInHarness() { shutdown.cancel(); }

    std::int64_t now_unix() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
    }

    testing_support::TempDir dir;
    testing_support::MicrosoftIdentityPeer peer;
    testing_support::FakeClock clock;
    testing_support::RecordingEventSink events;
    core::CancellationToken shutdown;
    std::shared_ptr<const TokenStore> store;
    std::shared_ptr<SignInServices> services;
    std::shared_ptr<TokenManager> token_manager;
    AuthSessionState auth_state;
    FakeTelemetry telemetry;
    FakeRemoteConfig remote_config;
    OAuthCallbackServer callback_server;
    RemoteConfigPoller poller;
    core::TaskPool pool{8};  // after the poller: joined (once shutdown is cancelled) before the poller goes
    SignInContext context;
};

}  // namespace lumora::auth::testing
