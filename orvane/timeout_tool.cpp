#include "orvane/timeout_tool.h"

#include "core/concurrency/one_shot.h"
#include "orvane/duration_text.h"

namespace orvane {

namespace {

// The wrapped call as it runs on the executor; it outlives an abandoned wait.
struct WrappedCall {
    std::shared_ptr<AgentTool> inner;
    core::Json arguments;
    ToolContext context;
    ToolOutput run() { return inner->call(std::move(arguments), context); }
};

}  // namespace

TimeoutTool::TimeoutTool(std::shared_ptr<AgentTool> inner, std::chrono::nanoseconds timeout, Runtime runtime)
    : inner_(std::move(inner)), timeout_(timeout), runtime_(std::move(runtime)) {}

ToolOutput TimeoutTool::call(core::Json arguments, const ToolContext& context) {
    // A limit of zero (or less) leaves no time: the deadline is now, so only a result that is already there when
    // the wait is checked comes back; anything slower times out at once.
    if (!runtime_.executor) return inner_->call(std::move(arguments), context);
    const auto deadline = deadline_after(*runtime_.clock, timeout_);
    if (deadline == core::SteadyTime::max()) return inner_->call(std::move(arguments), context);

    // The wrapped call gets its own token: it fires when the run stops, or when the call is abandoned at the
    // deadline, never before the result has been looked at.
    ToolContext limited = context;
    limited.cancel = context.cancel.child();
    auto call = std::make_shared<WrappedCall>(WrappedCall{inner_, std::move(arguments), limited});
    auto [sender, receiver] = core::OneShot<ToolOutput>::create();
    auto job = [call, sender = std::move(sender)]() mutable { (void)sender.send(call->run()); };
    if (auto spawned = runtime_.executor->spawn(std::move(job)); !spawned)
        return new_error_tool_result("Tool '" + inner_->name() + "' could not start: " + spawned.error().message());

    // One token wakes the wait for the deadline and for the run's stop.
    core::CancellationToken wake = context.cancel.child();
    auto timer = DeadlineTimer::start(*runtime_.executor, *runtime_.clock, deadline, wake);
    if (!timer) {
        limited.cancel.cancel();
        return new_error_tool_result("Tool '" + inner_->name() + "' could not start: " + timer.error().message());
    }
    auto outcome = receiver.recv(wake);
    timer->reset();
    if (outcome) return std::move(*outcome);
    // A result that is there by now wins over the deadline that woke the wait.
    if (auto ready = receiver.try_recv(); ready && *ready) return std::move(**ready);
    if (context.cancel.is_cancelled()) {
        // The run stopped: the call gives up on its token and its own result says so.
        auto given_up = receiver.recv();
        if (given_up) return std::move(*given_up);
        return new_error_tool_result("Tool '" + inner_->name() + "' did not complete: cancelled");
    }
    limited.cancel.cancel();  // abandoned: the call stops at its next wait and its result is dropped
    return new_error_tool_result("Tool '" + inner_->name() + "' timed out after " + duration_text(timeout_));
}

}  // namespace orvane
