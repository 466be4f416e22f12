// MaxToolCalls: a middleware that limits the tool calls of one run. Every call it sees counts; the first one past
// the cap is answered with ToolDecision::Stop ("max-tool-calls: tool call #{} exceeds cap of {} per run") and the
// run ends as Aborted with that message.
//
// Thread-safety: one instance may serve many runs at once; the counts sit behind one mutex, keyed by run id.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "orvane/middleware.h"

namespace orvane {

class MaxToolCalls final : public Middleware {
public:
    explicit MaxToolCalls(std::size_t cap) : cap_(cap) {}

    ToolDecision before_tool_call(const RunId& run_id, const StepId&, std::string_view, const core::Json&) override;
    void on_run_finish(const RunId& run_id, const StopReason&, const RunUsage&, std::span<const Message>) override;
    void on_run_error(const RunId& run_id, const AgentError&) override;

    // Runs with a count right now (for tests).
    std::size_t tracked_runs() const;

private:
    const std::size_t cap_;
    mutable std::mutex mutex_;  // held only for the count, never across a wait
    std::unordered_map<RunId, std::size_t> counts_;
};

}  // namespace orvane
