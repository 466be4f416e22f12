/*
 * Keeps the remote configuration fresh after a login and gives commands a way to force a fetch. A
 * start takes a new generation number and spawns a loop that fetches, emits an event on change and
 * sleeps, backing off after failures. The loop ends at shutdown or when the generation has moved
 * on. The free functions use the same service directly, outside the loop and its back-off.
 */
#include "auth/remote_config_poller.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/sign_in_error.h"
#include "config/app_config.h"
#include "log/logger.h"

namespace lumora::auth {

namespace {

constexpr std::string_view remote_module = "remote_config";

}  // namespace

bool ClientRemoteConfigService::backend_configured() {
    // The lock is held until return, so the string is not read while another holder of the lock
    // changes it.
    auto guard = handles_.config_lock.acquire(core::CancellationToken::never());
    return !handles_.config.backend_url.empty();
}

bool ClientRemoteConfigService::speech_key_present() {
    auto guard = handles_.config_lock.acquire(core::CancellationToken::never());
    return !handles_.config.advanced.api_endpoints.azure_speech_key.empty();
}

core::Result<bool> ClientRemoteConfigService::refresh_remote_config(const core::CancellationToken& token) {
    return client_.refresh_remote_config(handles_, token);
}

RemoteConfigPoller::RemoteConfigPoller(RemoteConfigService& service, core::EventSink& events,
                                       core::Executor& executor, const core::Clock& clock,
                                       core::CancellationToken shutdown)
    : service_(service), events_(events), executor_(executor), clock_(clock), shutdown_(std::move(shutdown)) {}

void RemoteConfigPoller::start_remote_config_poller() {
    // fetch_add returns the old value, so the first start gets 1 and the second 2; the loop
    // holding 1 then sees the mismatch and exits.
    std::uint64_t generation = generation_.fetch_add(1) + 1;
    // The task captures `this`, so the poller must outlive the loops it spawned.
    if (auto started = executor_.spawn([this, generation] { run(generation); }); !started) {
        log::error(remote_module, fmt::format("Failed to start remote config poller: {}", started.error().message()));
    }
}

// Moves the generation on without starting a loop. A sleeping loop is not woken; it notices at its
// next round, before fetching again.
void RemoteConfigPoller::supersede() { generation_.fetch_add(1); }

void RemoteConfigPoller::run(std::uint64_t generation) {
    // Checked once per start: without a backend URL the loop ends, and a URL set later needs a new
    // start.
    if (!service_.backend_configured()) return;
    service_.remote_state().clear_etag();
    std::uint64_t failures = 0;
    while (!shutdown_.is_cancelled()) {
        if (generation_.load() != generation) {
            log::info(remote_module, "Config service superseded by newer login, exiting");
            return;
        }
        // True means a changed configuration was applied, false that nothing changed, and an error
        // that the fetch failed.
        auto outcome = service_.refresh_remote_config(shutdown_);
        std::chrono::seconds wait = remote_config_poll_interval;
        if (outcome && *outcome) {
            failures = 0;
            events_.emit("system-models-updated", core::Json());
            log::info(remote_module, "System models updated from backend");
        } else if (outcome) {
            failures = 0;
            log::debug(remote_module, "No model changes");
        } else {
            // A fetch cut short by shutdown is not logged as a failure.
            if (shutdown_.is_cancelled()) return;
            // The index is the count before this failure, so the first failure uses entry 0, and
            // once the table runs out its last entry repeats.
            wait = remote_config_backoff[std::min<std::uint64_t>(failures, remote_config_backoff.size() - 1)];
            if (failures != std::numeric_limits<std::uint64_t>::max()) ++failures;
            log::warn(remote_module, fmt::format("Failed to fetch remote config (attempt {}, retry in {}s): {}",
                                                 failures, wait.count(), outcome.error().message()));
        }
        // A false result means shutdown interrupted the sleep.
        if (!clock_.sleep_for(wait, shutdown_)) return;
    }
}

core::Result<void> refetch_system_models(RemoteConfigService& service, core::EventSink& events,
                                         const core::CancellationToken& token) {
    log::info(remote_module, "Manual refetch of system models requested");
    // A failure returns to the caller here, before any event and without a retry.
    bool applied = TRY(service.refresh_remote_config(token));
    if (applied) events.emit("system-models-updated", core::Json());
    return {};
}

core::Json get_feature_flags(RemoteConfigService& service) {
    core::Json flags = core::Json::object();
    for (const auto& [name, on] : service.remote_state().feature_flags()) flags[name] = on;
    return flags;
}

core::Result<void> ensure_voice_credentials(RemoteConfigService& service, const core::CancellationToken& token) {
    if (service.speech_key_present()) return {};
    log::info(remote_module, "Speech credentials missing, forcing remote config refetch");
    // Whether anything changed does not matter here, only whether the fetch failed. A successful
    // fetch may still bring no key, hence the second check.
    TRY(service.refresh_remote_config(token));
    if (service.speech_key_present()) return {};
    return core::fail(SignInError::Command, "No se pudieron obtener las credenciales de voz del servidor");
}

}  // namespace lumora::auth
