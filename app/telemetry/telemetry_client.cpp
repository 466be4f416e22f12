#include "telemetry/telemetry_client.h"

#include <fmt/format.h>

#include "config/app_config.h"
#include "core/http/http_error.h"
#include "core/json/writer.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "log/logger.h"

namespace lumora::telemetry {
namespace {

constexpr std::string_view telemetry_log_module = "telemetry";
constexpr std::size_t kDetailChars = 200;

// The system the program runs on, as sent with every event.
constexpr std::string_view kOs = "linux";
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

core::http::ClientOptions client_options(const TelemetryOptions& options) {
    core::http::ClientOptions http;
    http.connect_timeout = options.connect_timeout;
    http.total_timeout = options.request_timeout;
    // The answer's body is never read; keep what arrives small.
    http.max_body_bytes = std::size_t{64} << 10;
    return http;
}

}  // namespace

std::string telemetry_payload_text(const std::vector<TelemetryEvent>& events) {
    std::string out;
    core::json::Writer writer(out);
    writer.begin_object();
    writer.key("events");
    writer.begin_array();
    for (const auto& event : events) {
        writer.begin_object();
        writer.key("event_type");
        writer.string(event.event_type);
        writer.key("timestamp");
        writer.string(event.timestamp);
        writer.key("properties");
        writer.value_sorted(event.properties);
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
    return out;
}

std::string telemetry_timestamp(std::chrono::system_clock::time_point t) {
    return core::format_rfc3339(t, core::SecondsDigits::Auto, false);
}

std::string cut_detail(std::string_view text) { return std::string(core::first_chars(text, kDetailChars)); }

TelemetryClient::TelemetryClient(TelemetryOptions options, std::shared_ptr<config::AccessTokenSource> tokens)
    : options_(std::move(options)),
      endpoint_(without_trailing_slashes(options_.backend_url) + "/v1/telemetry"),
      tokens_(std::move(tokens)),
      http_(client_options(options_)),
      clock_(options_.clock ? *options_.clock : core::system_clock()) {}

void TelemetryClient::track_event(std::string_view event_type, const core::Json& properties) {
    TelemetryEvent event;
    event.event_type = std::string(event_type);
    event.properties = properties;
    if (event.properties.is_object()) {
        event.properties["app_version"] = options_.app_version;
        event.properties["os"] = kOs;
        event.properties["arch"] = kArch;
    }
    event.timestamp = telemetry_timestamp(clock_.system_now());
    bool dropped = false;
    {
        std::lock_guard lock(queue_mutex_);
        if (queue_.size() >= options_.queue_capacity && !queue_.empty()) {
            queue_.erase(queue_.begin());
            dropped = true;
        }
        queue_.push_back(std::move(event));
    }
    if (dropped) log::warn(telemetry_log_module, "Queue full, dropped oldest event");
}

void TelemetryClient::flush_events() {
    std::vector<TelemetryEvent> batch;
    {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) return;
        batch.swap(queue_);
    }
    auto token = tokens_ ? tokens_->get_access_token() : core::Result<std::string>(core::fail("no token source"));
    if (!token) {
        // Nobody is signed in yet: keep the events for the first flush after sign-in.
        requeue_events(std::move(batch));
        return;
    }
    auto request = core::http::Request::post(endpoint_, telemetry_payload_text(batch), "application/json");
    request.headers.add("Authorization", "Bearer " + *token);
    if (options_.user_email) request.headers.add("X-User-Email", *options_.user_email);
    auto response = http_.send(request);
    if (!response) {
        log::warn(telemetry_log_module, fmt::format("Telemetry flush error: {}", response.error().message));
        requeue_events(std::move(batch));
        return;
    }
    if (response->is_success()) {
        log::debug(telemetry_log_module, fmt::format("Flushed {} events", batch.size()));
        return;
    }
    log::warn(telemetry_log_module, fmt::format("Telemetry flush failed ({} {})", response->status,
                                   core::http::standard_reason_phrase(response->status)));
    requeue_events(std::move(batch));
}

void TelemetryClient::requeue_events(std::vector<TelemetryEvent> events) {
    std::lock_guard lock(queue_mutex_);
    // Events queued during the request stay ahead; what no longer fits is dropped.
    for (auto& event : events) {
        if (queue_.size() >= options_.queue_capacity) break;
        queue_.push_back(std::move(event));
    }
}

void TelemetryClient::track_mcp_connection_error(std::string_view server, std::string_view source,
                                                 std::string_view reason) {
    core::Json properties = core::Json::object();
    properties["level"] = "error";
    properties["server"] = std::string(server);
    properties["source"] = std::string(source);
    properties["reason"] = cut_detail(reason);
    track_event("mcp_connection_error", properties);
}

void TelemetryClient::telemetry_flush_loop(const core::CancellationToken& stop) {
    while (clock_.sleep_for(options_.flush_interval, stop)) {
        flush_events();
    }
}

std::vector<TelemetryEvent> TelemetryClient::queued_events() const {
    std::lock_guard lock(queue_mutex_);
    return queue_;
}

void send_app_close(TelemetryClient& client, std::uint64_t session_duration_secs) {
    core::Json properties = core::Json::object();
    properties["session_duration_secs"] = session_duration_secs;
    client.track_event("app_close", properties);
    client.flush_events();
}

core::Json app_launch_properties(const config::AppConfig& config, bool setup_complete) {
    const auto& integrations = config.integrations;
    core::Json switches = core::Json::object();
    switches["onedrive"] = integrations.onedrive_enabled;
    switches["sharepoint"] = integrations.sharepoint_enabled;
    switches["teams"] = integrations.teams_enabled;
    switches["outlook"] = integrations.outlook_enabled;
    switches["onenote"] = integrations.onenote_enabled;
    switches["calendar"] = integrations.calendar_enabled;
    core::Json properties = core::Json::object();
    properties["first_launch"] = !setup_complete;
    properties["integrations"] = std::move(switches);
    properties["model_id"] = config.ai_models.active_selection.model_entry_id;
    properties["provider"] = "AzureOpenAI";
    properties["local_files_configured"] = !config.folders.empty() || !config.individual_files.empty();
    return properties;
}

}  // namespace lumora::telemetry
