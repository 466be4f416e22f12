// The last transformation of every tool result before the model, the stored thread, the trace and the window see
// it: a text past the bound of tools/tool_result_bound.h is cut there, with its note. It stands after the
// middlewares that take fields out of a result's JSON, so that they read it whole. Every chain that runs tools
// (the chat's, each sub-agent's) has one.
//
// Thread-safety: no state; safe from any thread.
#pragma once

#include "orvane/middleware.h"

namespace lumora::chat {

class ToolResultBound final : public orvane::Middleware {
public:
    void transform_tool_result(const orvane::RunId& run_id, const orvane::StepId& step_id, std::string_view name,
                               const core::Json& arguments, orvane::ToolOutput& output) override;
};

}  // namespace lumora::chat
