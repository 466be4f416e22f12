// TimeoutTool: puts a time limit on any agent tool. It behaves towards the model exactly like the wrapped tool
// (same name, spec and writing mark) and turns a call that runs past the limit into the failed result
// "Tool '{name}' timed out after {limit}" ("200s", "1.5s", "250ms"), so a hanging tool cannot stall the loop.
// The wrapped call runs on the runtime's executor; when the deadline wakes the wait, a result that is there
// already is returned unchanged, otherwise the call is abandoned (its token fires) and its result dropped. A
// limit of zero (or less) leaves no time: a call not finished when first looked at times out at once.
//
// Thread-safety: immutable; calls may run concurrently when the wrapped tool allows it.
#pragma once

#include <chrono>
#include <memory>

#include "orvane/runtime.h"
#include "orvane/tool.h"

namespace orvane {

class TimeoutTool final : public AgentTool {
public:
    TimeoutTool(std::shared_ptr<AgentTool> inner, std::chrono::nanoseconds timeout,
                Runtime runtime = Runtime::standard());

    std::string name() const override { return inner_->name(); }
    ToolSpec spec() const override { return inner_->spec(); }
    bool writes() const override { return inner_->writes(); }
    ToolOutput call(core::Json arguments, const ToolContext& context) override;

private:
    const std::shared_ptr<AgentTool> inner_;
    const std::chrono::nanoseconds timeout_;
    const Runtime runtime_;
};

}  // namespace orvane
