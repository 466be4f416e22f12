/*
 * Keeps a tool call count per run id: the hook before a call raises and checks it, and both end
 * hooks erase it, so a finished run leaves no entry behind.
 */
#include "orvane/max_tool_calls.h"

#include <fmt/format.h>

namespace orvane {

ToolDecision MaxToolCalls::before_tool_call(const RunId& run_id, const StepId&, std::string_view, const core::Json&) {
    std::lock_guard lock(mutex_);
    // An unseen run starts at 0, so with a cap of 2 the third call is stopped.
    const std::size_t count = ++counts_[run_id];
    if (count <= cap_) return ToolDecision::allow();
    return ToolDecision::stop(fmt::format("max-tool-calls: tool call #{} exceeds cap of {} per run", count, cap_));
}

void MaxToolCalls::on_run_finish(const RunId& run_id, const StopReason&, const RunUsage&, std::span<const Message>) {
    std::lock_guard lock(mutex_);
    counts_.erase(run_id);
}

void MaxToolCalls::on_run_error(const RunId& run_id, const AgentError&) {
    std::lock_guard lock(mutex_);
    counts_.erase(run_id);
}

std::size_t MaxToolCalls::tracked_runs() const {
    std::lock_guard lock(mutex_);
    return counts_.size();
}

}  // namespace orvane
