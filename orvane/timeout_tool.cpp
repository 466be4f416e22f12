#include "orvane/timeout_tool.h"

#include "orvane/duration_text.h"

namespace orvane {

TimeoutTool::TimeoutTool(std::shared_ptr<AgentTool> inner, std::chrono::nanoseconds timeout, Runtime runtime)
    : inner_(std::move(inner)), timeout_(timeout), runtime_(std::move(runtime)) {}

ToolOutput TimeoutTool::call(core::Json arguments, const ToolContext& context) {
    const auto deadline = deadline_after(*runtime_.clock, timeout_);
    ToolContext limited = context;
    limited.cancel = context.cancel.child();
    std::unique_ptr<DeadlineTimer> timer;
    if (deadline != core::SteadyTime::max()) {
        auto started = DeadlineTimer::start(*runtime_.executor, *runtime_.clock, deadline, limited.cancel);
        if (!started)
            return new_error_tool_result("Tool '" + inner_->name() + "' could not start: " + started.error().message());
        timer = std::move(*started);
    }
    ToolOutput output = inner_->call(std::move(arguments), limited);
    const bool timed_out = timer && timer->fired();
    timer.reset();
    if (timed_out && !context.cancel.is_cancelled())
        return new_error_tool_result("Tool '" + inner_->name() + "' timed out after " + duration_text(timeout_));
    return output;
}

}  // namespace orvane
