// When the organisation's remote configuration is fetched after sign-in: a background poller, started after each
// interactive sign-in and each restored session, fetches at once and then every 30 minutes, with a growing
// back-off after failures (30, 60, 120, 300, 900, then 1800 s), until a newer sign-in or a logout supersedes it
// or the application shuts down; and the commands `refetch_system_models`, `get_feature_flags` and
// `ensure_voice_credentials`. The fetch itself belongs to the configuration library (RemoteConfigClient); it is
// reached through the RemoteConfigService interface.
//
// Thread-safety: every member may be called from any thread. A poller runs as a task of the given executor and
// sleeps on the given clock; it compares its generation once before every fetch, never while asleep, and wakes
// at once on shutdown. Its tasks use the RemoteConfigPoller: cancel the shutdown token and let the executor
// drain before destroying it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "config/remote_config_client.h"
#include "config/remote_config_state.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/clock.h"
#include "core/concurrency/executor.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/json/json_fwd.h"

namespace lumora::auth {

// The remote configuration as the sign-in uses it.
class RemoteConfigService {
public:
    virtual ~RemoteConfigService() = default;
    // Whether the configuration names a back end (`backend_url` not empty), read under the configuration lock.
    virtual bool backend_configured() = 0;
    // Whether the speech key is present, read under the configuration lock.
    virtual bool speech_key_present() = 0;
    // One fetch: true when a document was applied, false for "not modified", else the refresh's error text.
    virtual core::Result<bool> refresh_remote_config(const core::CancellationToken& token) = 0;
    virtual config::RemoteConfigState& remote_state() = 0;
};

// The service over the configuration library's client and the application's handles.
class ClientRemoteConfigService final : public RemoteConfigService {
public:
    ClientRemoteConfigService(config::RemoteConfigClient client, config::RemoteConfigHandles handles)
        : client_(std::move(client)), handles_(std::move(handles)) {}
    bool backend_configured() override;
    bool speech_key_present() override;
    core::Result<bool> refresh_remote_config(const core::CancellationToken& token) override;
    config::RemoteConfigState& remote_state() override { return handles_.remote_state; }

private:
    config::RemoteConfigClient client_;
    config::RemoteConfigHandles handles_;
};

inline constexpr std::array<std::chrono::seconds, 6> remote_config_backoff{
    std::chrono::seconds(30),  std::chrono::seconds(60),  std::chrono::seconds(120),
    std::chrono::seconds(300), std::chrono::seconds(900), std::chrono::seconds(1800)};
inline constexpr std::chrono::seconds remote_config_poll_interval{1800};

class RemoteConfigPoller {
public:
    RemoteConfigPoller(RemoteConfigService& service, core::EventSink& events, core::Executor& executor,
                       const core::Clock& clock = core::system_clock(),
                       core::CancellationToken shutdown = core::CancellationToken::never());

    // Advances the generation and starts a poller with it; returns at once. A failure to start is logged.
    void start_remote_config_poller();
    // Advances the generation so that the running poller ends at its next check (logout).
    void supersede();
    std::uint64_t config_service_generation() const { return generation_.load(); }

private:
    void run(std::uint64_t generation);

    RemoteConfigService& service_;
    core::EventSink& events_;
    core::Executor& executor_;
    const core::Clock& clock_;
    const core::CancellationToken shutdown_;
    std::atomic<std::uint64_t> generation_{0};
};

// Fetches (conditionally); emits "system-models-updated" when a document was applied. Error: the refresh's text.
core::Result<void> refetch_system_models(RemoteConfigService& service, core::EventSink& events,
                                         const core::CancellationToken& token = core::CancellationToken::never());
// The stored feature flags as a JSON object ({} before the first fetch and after a logout).
core::Json get_feature_flags(RemoteConfigService& service);
// Nothing when the speech key is present; otherwise one fetch, then "No se pudieron obtener las credenciales de
// voz del servidor" when the key is still missing, or the refresh's error text.
core::Result<void> ensure_voice_credentials(RemoteConfigService& service,
                                            const core::CancellationToken& token = core::CancellationToken::never());

}  // namespace lumora::auth
