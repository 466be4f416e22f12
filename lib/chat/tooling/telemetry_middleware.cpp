/*
 * Turns the hooks of a run into one telemetry event. on_run_start opens a record under the run id,
 * on_event and after_tool_call count into it, and on_run_finish or on_run_error removes it and
 * sends the event. The hooks differ for a run without a record: counting and finishing do nothing,
 * while an error is still reported, with iteration 0. Error texts are reduced to a short code by
 * an ordered series of text tests in which the first match wins.
 */
#include "chat/tooling/telemetry_middleware.h"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/text/case_mapping.h"
#include "core/text/utf8.h"

namespace lumora::chat {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    for (auto part : parts)
        if (contains(text, part)) return true;
    return false;
}

// The status of "API error (NNN…": the digits right after the parenthesis.
std::optional<unsigned> api_error_status(std::string_view text) {
    constexpr std::string_view prefix = "API error (";
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    if (text.find(')') == std::string_view::npos) return std::nullopt;
    unsigned status = 0;
    std::size_t digits = 0;
    // Up to four digits are read so that a longer number can be told from a status: "(429)" gives
    // 429, while "(4290)" reaches four digits and is refused below.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
        status = status * 10 + static_cast<unsigned>(text[digits++] - '0');
    if (digits == 0 || digits > 3) return std::nullopt;
    return status;
}

std::string first_200(std::string_view text) { return std::string(core::first_chars(text, 200)); }

}  // namespace

std::string_view classify_run_error(std::string_view display) {
    // The engine puts its own prefix before the model's or the history's text.
    for (std::string_view prefix : {"model error: ", "context error: "}) {
        // At most one prefix is removed. It has to go first because the tests for "RATE_LIMITED:"
        // and "API error (" look only at the start of the text.
        if (display.starts_with(prefix)) {
            display.remove_prefix(prefix.size());
            break;
        }
    }
    if (display.starts_with("RATE_LIMITED:")) return "provider_rate_limit";
    // A status that was read settles the code, whatever the rest of the text says: "API error
    // (503): timeout" is provider_server_error, not timeout. The tests for 401, 403 and 429 stand
    // before the 4xx range, which would otherwise take them; a status such as 302 gives unknown.
    if (auto status = api_error_status(display)) {
        if (*status == 401 || *status == 403) return "auth_expired";
        if (*status == 429) return "provider_rate_limit";
        if (*status >= 500 && *status <= 599) return "provider_server_error";
        if (*status >= 400 && *status <= 499) return "provider_client_error";
        return "unknown";
    }
    if (contains_any(display, std::array<std::string_view, 2>{"Unknown model", "No deployment configured"}))
        return "model_unknown";
    // The space before each number keeps it from matching inside a longer word or number, as in
    // "x401".
    if (contains_any(display, std::array<std::string_view, 4>{"Inicia sesión para usar modelos", "Unauthorized",
                                                               " 401", " 403"}))
        return "auth_expired";
    // Both spellings of a failed summary: the error's display text and the variant name.
    if (contains_any(display, std::array<std::string_view, 3>{"SummarizationFailed", "Summarization failed",
                                                               "Not enough history to compact"}))
        return "summarization_failed";
    // The tests above are case-sensitive; those from here on ignore case. Timeout is tested before
    // network, so "Connection timed out" gives timeout although it also contains "connection".
    const std::string lower = core::to_lower(display);
    if (contains(lower, "timeout") || contains(lower, "timed out")) return "timeout";
    if (contains(lower, "cancel")) return "cancelled";
    if (contains_any(lower, std::array<std::string_view, 4>{"connection", "dns", "network", "tls"})) return "network";
    return "unknown";
}

core::Result<void> TelemetryMiddleware::on_run_start(const orvane::RunId& run, std::span<const orvane::Message>,
                                                     const orvane::RunOptions&) {
    std::lock_guard lock(mutex_);
    // Assignment replaces a record already held under this id, so the counts start again from
    // zero.
    runs_[run] = RunStats{clock_->steady_now(), {}, 0, 0, 0};
    return {};
}

void TelemetryMiddleware::on_event(const orvane::AgentChunk& chunk) {
    const auto* step = std::get_if<orvane::chunk::StepFinished>(&chunk);
    if (step == nullptr) return;
    std::lock_guard lock(mutex_);
    if (auto it = runs_.find(step->run_id); it != runs_.end()) ++it->second.iterations;
}

void TelemetryMiddleware::after_tool_call(const orvane::RunId& run, const orvane::StepId&, std::string_view name,
                                          const core::Json&, const orvane::ToolOutput& output) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(run);
    if (it == runs_.end()) return;
    ++it->second.total_calls;
    if (output.is_error) {
        ++it->second.failed_calls;
        // The names form a set while the calls are counted: failures of b, a and b give
        // failed_calls 3 and failed_names a, b.
        it->second.failed_names.emplace(name);
    }
}

void TelemetryMiddleware::on_run_finish(const orvane::RunId& run, const orvane::StopReason& reason,
                                        const orvane::RunUsage& usage, std::span<const orvane::Message>) {
    // The record is moved out and erased under the lock, then read outside it, so the sink is
    // called without the mutex. Erasing also keeps the map from growing with finished runs.
    std::optional<RunStats> stats;
    {
        std::lock_guard lock(mutex_);
        auto it = runs_.find(run);
        if (it == runs_.end()) return;
        stats.emplace(std::move(it->second));
        runs_.erase(it);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->steady_now() - stats->started);
    core::Json names = core::Json::array();
    for (const auto& name : stats->failed_names) names.push_back(name);
    // Members in byte order of their names.
    core::Json properties = core::Json::object();
    properties["elapsed_ms"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
    // This member is present only when the reason has a detail, so readers of the event must
    // accept its absence.
    if (reason.has_detail()) properties["finish_detail"] = first_200(reason.detail);
    properties["finish_reason"] = reason.text();
    properties["iterations"] = stats->iterations;
    properties["model_id"] = model_id_;
    properties["tokens"] = {{"cached_input", usage.cached_input_tokens},
                            {"input", usage.input_tokens},
                            {"output", usage.output_tokens},
                            {"reasoning", usage.reasoning_tokens}};
    properties["tools"] = {{"failed_calls", stats->failed_calls},
                           {"failed_names", std::move(names)},
                           {"total_calls", stats->total_calls}};
    if (sink_) sink_("chat_run_finished", std::move(properties));
}

void TelemetryMiddleware::on_run_error(const orvane::RunId& run, const orvane::AgentError& error) {
    // Stays 0 when the run has no record, for example when it failed before on_run_start was
    // reached.
    std::uint32_t iterations = 0;
    {
        std::lock_guard lock(mutex_);
        if (auto it = runs_.find(run); it != runs_.end()) {
            iterations = it->second.iterations;
            runs_.erase(it);
        }
    }
    const std::string display = error.display();
    core::Json properties = core::Json::object();
    properties["detail"] = first_200(display);
    // The whole display text is classified, not the shortened detail, so a marker beyond the first
    // 200 characters still counts.
    properties["error_code"] = std::string(classify_run_error(display));
    properties["iteration"] = iterations;
    properties["model_id"] = model_id_;
    if (sink_) sink_("chat_run_error", std::move(properties));
}

}  // namespace lumora::chat
