#include "orvane/tool.h"

#include <fmt/format.h>

namespace orvane {

core::Error make_error(ToolError code, std::string_view name) {
    switch (code) {
        case ToolError::NotFound:
            return core::Error(code, fmt::format("Tool '{}' not found", name));
        case ToolError::AlreadyRegistered:
            return core::Error(code, fmt::format("Tool {} already registered", name));
        case ToolError::NotRegistered:
            return core::Error(code, fmt::format("Tool '{}' is not registered", name));
        case ToolError::Detached:
            break;
    }
    return core::Error(ToolError::Detached, "ToolActivation is detached and cannot mutate any registry");
}

bool ToolMap::insert(std::string name, std::shared_ptr<AgentTool> tool) {
    if (index_.contains(name)) return false;
    index_.emplace(name, entries_.size());
    entries_.emplace_back(std::move(name), std::move(tool));
    return true;
}

const std::shared_ptr<AgentTool>* ToolMap::find(std::string_view name) const {
    auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

bool NameSet::insert(std::string name) {
    if (!index_.insert(name).second) return false;
    names_.push_back(std::move(name));
    return true;
}

ToolContext ToolContext::detached(core::CancellationToken cancel) {
    return ToolContext{std::move(cancel), Uuid{}, Uuid{}, nullptr, std::make_shared<ActiveTools>()};
}

core::Result<void> ToolRegistry::register_tool(std::shared_ptr<AgentTool> tool) {
    std::string name = tool->name();  // not spec(): that copies the whole argument schema
    if (tools.contains(name)) return core::fail(make_error(ToolError::AlreadyRegistered, name));
    active.insert(name);
    tools.insert(std::move(name), std::move(tool));
    return {};
}

core::Result<std::shared_ptr<AgentTool>> ToolRegistry::get(std::string_view name) const {
    if (const auto* tool = tools.find(name)) return *tool;
    return core::fail(make_error(ToolError::NotFound, name));
}

core::Result<void> ToolActivation::activate(std::string_view name) const {
    if (!context_.tools || !context_.active_snapshot) return core::fail(make_error(ToolError::Detached));
    if (!context_.tools->contains(name)) return core::fail(make_error(ToolError::NotRegistered, name));
    std::lock_guard lock(context_.active_snapshot->mutex);
    context_.active_snapshot->names.insert(std::string(name));
    return {};
}

}  // namespace orvane
