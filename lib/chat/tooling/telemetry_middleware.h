// TelemetryMiddleware: the last middleware of the main chat chain. It keeps a small record per run (start time,
// steps, tool calls, failed tool names) and, when the run ends, emits one usage event through the run's telemetry
// sink: "chat_run_finished" with duration, finish reason, token counts and tool statistics, or "chat_run_error"
// with a classified error code. The sink is fire-and-forget; the telemetry queue behind it is the application's.
//
// Thread-safety: the run map is guarded by a mutex, released before the sink is called; one middleware may serve
// several runs at once, kept apart by their run ids.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/concurrency/clock.h"
#include "orvane/middleware.h"

namespace lumora::chat {

// Where usage events go: event name and a JSON object of properties.
using TelemetrySink = std::function<void(std::string_view event, core::Json properties)>;

// The error code of an error's display text: "provider_rate_limit", "provider_server_error",
// "provider_client_error", "auth_expired", "model_unknown", "timeout", "network", "cancelled",
// "summarization_failed" or "unknown".
std::string_view classify_run_error(std::string_view display);

class TelemetryMiddleware final : public orvane::Middleware {
public:
    TelemetryMiddleware(std::string model_id, TelemetrySink sink, const core::Clock& clock = core::system_clock())
        : model_id_(std::move(model_id)), sink_(std::move(sink)), clock_(&clock) {}

    core::Result<void> on_run_start(const orvane::RunId& run, std::span<const orvane::Message>,
                                    const orvane::RunOptions&) override;
    void on_event(const orvane::AgentChunk& chunk) override;
    void after_tool_call(const orvane::RunId& run, const orvane::StepId&, std::string_view name, const core::Json&,
                         const orvane::ToolOutput& output) override;
    void on_run_finish(const orvane::RunId& run, const orvane::StopReason& reason, const orvane::RunUsage& usage,
                       std::span<const orvane::Message>) override;
    void on_run_error(const orvane::RunId& run, const orvane::AgentError& error) override;

private:
    struct RunStats {
        core::SteadyTime started;
        std::set<std::string> failed_names;
        std::uint32_t iterations = 0;
        std::uint32_t total_calls = 0;
        std::uint32_t failed_calls = 0;
    };

    const std::string model_id_;
    const TelemetrySink sink_;
    const core::Clock* clock_;
    std::mutex mutex_;
    std::unordered_map<orvane::RunId, RunStats> runs_;
};

}  // namespace lumora::chat
