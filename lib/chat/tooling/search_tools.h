// Deferred tools: a chat run offers a few tools from the first request on and defers the others; the model
// activates deferred ones by calling `search_tools` with a keyword. SearchToolsTool matches the keyword against
// the names and descriptions of the run's deferred catalogue and activates each match with its companions (the
// other members of its ACTIVATION_GROUPS row that are deferred too) for the rest of the run.
//
// Thread-safety: SearchToolsTool is immutable; activation goes through the run's ToolActivation, which guards the
// run's active set. The free functions are pure.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/tool.h"
#include "chat/tooling/deferred_tool.h"

namespace lumora::chat {

// The rows of companion tools; no name is in two rows.
std::span<const std::vector<std::string_view>> activation_groups();
// The row holding `name`, or an empty span when it is in none.
std::span<const std::string_view> activation_group_of(std::string_view name);

// The names of the tools that the thread already used, taken from the stored metadata of its assistant messages
// (the "name" of each entry of "tool_calls"), in ascending byte order, each followed by its companions; no repeats.
std::vector<std::string> used_tools_with_companions(std::span<const std::string> used_names);

class SearchToolsTool final : public orvane::AgentTool {
public:
    explicit SearchToolsTool(std::vector<DeferredTool> catalogue) : catalogue_(std::move(catalogue)) {}

    std::string name() const override { return "search_tools"; }
    orvane::ToolSpec spec() const override;
    // Never fails: every outcome is a text result for the model.
    orvane::ToolOutput call(core::Json arguments, const orvane::ToolContext& context) override;

private:
    const std::vector<DeferredTool> catalogue_;
};

}  // namespace lumora::chat
