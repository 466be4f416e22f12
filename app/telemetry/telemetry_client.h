// Usage telemetry: events are recorded in memory the moment they happen (`track_event`), kept in a bounded queue
// (at most 500; the oldest goes first), and posted in batches to "{backend}/v1/telemetry" with the signed-in
// user's bearer token — by the flush loop every 60 seconds and once more when the window is destroyed.
//
// The bearer token only travels over https, or plain http to a loopback host: the HTTP client refuses any other
// plain-http address, and such a batch stays queued like any failed one. Nothing of the telemetry path ever
// reaches a caller or the user: failures are log lines.
//
// Services of lower layers (sign-in, chat) reach the client through their own narrow interfaces
// (auth::TelemetryService), so the client lives with the application shell.
//
// Thread-safety: every member may be called from any thread. The queue's mutex is held only to append, take or
// put back events; the token request and the HTTP exchange run without it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/login_telemetry.h"
#include "config/remote_config_services.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/clock.h"
#include "core/http/client.h"
#include "core/json/json_value.h"

namespace lumora::config {
struct AppConfig;
}

namespace lumora::telemetry {

// One usage event; its JSON form is {"event_type", "timestamp", "properties"} in this order, the properties'
// keys in ascending byte order.
struct TelemetryEvent {
    std::string event_type;
    std::string timestamp;
    core::Json properties;
};

// The request body {"events":[…]}, compact.
std::string telemetry_payload_text(const std::vector<TelemetryEvent>& events);

// RFC 3339 in UTC with "+00:00", and 0, 3, 6 or 9 fraction digits (the fewest that show the time exactly).
std::string telemetry_timestamp(std::chrono::system_clock::time_point t);

// The first 200 characters (code points) of a free-text property.
std::string cut_detail(std::string_view text);

struct TelemetryOptions {
    // The configuration's back-end base URL; trailing "/" are removed.
    std::string backend_url;
    std::string app_version;
    // The `.user_email` content at creation (sent as X-User-Email); read once.
    std::optional<std::string> user_email;
    std::size_t queue_capacity = 500;
    std::chrono::milliseconds flush_interval{std::chrono::seconds(60)};
    std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(5)};
    const core::Clock* clock = nullptr;  // null: the system clock
};

class TelemetryClient final : public auth::TelemetryService {
public:
    TelemetryClient(TelemetryOptions options, std::shared_ptr<config::AccessTokenSource> tokens);

    // Adds "app_version", "os" and "arch" to an object (replacing the caller's), stamps and queues the event.
    // Other JSON values are queued unchanged.
    void track_event(std::string_view event_type, const core::Json& properties) override;
    // Posts everything queued in one request; on any failure the batch goes back behind newer events.
    void flush_events();
    // Queues "mcp_connection_error" with "level", "server", "source" and the first 200 characters of "reason".
    void track_mcp_connection_error(std::string_view server, std::string_view source, std::string_view reason);
    // Sleeps the interval, flushes, and again, until `stop` is cancelled.
    void telemetry_flush_loop(const core::CancellationToken& stop);

    const std::string& endpoint() const { return endpoint_; }
    std::vector<TelemetryEvent> queued_events() const;

private:
    void requeue_events(std::vector<TelemetryEvent> events);

    TelemetryOptions options_;
    std::string endpoint_;
    std::shared_ptr<config::AccessTokenSource> tokens_;
    core::http::Client http_;
    const core::Clock& clock_;
    mutable std::mutex queue_mutex_;
    std::vector<TelemetryEvent> queue_;  // oldest first
};

// Queues "app_close" with the session's whole seconds and flushes at once.
void send_app_close(TelemetryClient& client, std::uint64_t session_duration_secs);

// The properties of "app_launch": first launch, the six integration switches, the selected model, the provider
// and whether any local folder or file is configured.
core::Json app_launch_properties(const config::AppConfig& config, bool setup_complete);

}  // namespace lumora::telemetry
