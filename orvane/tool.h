// Tools of an agent: the AgentTool interface, what each call receives (ToolContext), the registry that holds an
// agent's tools with the set offered to the model, and ToolActivation, through which a tool makes further
// registered tools active for the rest of a run.
//
// Thread-safety: ToolRegistry is a value used by one thread at a time (the builder, then the conversation). A
// run copies its map into a shared read-only ToolMap; its ActiveTools set is guarded by its own mutex, held only
// while a name is added or the list is read. AgentTool implementations may be called from several runs at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "orvane/message.h"
#include "orvane/uuid.h"

namespace orvane {

class AgentTool;

// Error codes of the tool registry and tool activation (messages as shown to callers).
enum class ToolError {
    NotFound,           // "Tool '{}' not found"
    AlreadyRegistered,  // "Tool {} already registered"
    NotRegistered,      // "Tool '{}' is not registered"
    Detached,           // "ToolActivation is detached and cannot mutate any registry"
};
core::Error make_error(ToolError code, std::string_view name = {});

// Tool name → tool, in registration order.
class ToolMap {
public:
    // False when the name is taken (nothing changes).
    bool insert(std::string name, std::shared_ptr<AgentTool> tool);
    // Null on a miss.
    const std::shared_ptr<AgentTool>* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    const std::vector<std::pair<std::string, std::shared_ptr<AgentTool>>>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<std::pair<std::string, std::shared_ptr<AgentTool>>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

// An ordered set of tool names (insertion order, each name once).
class NameSet {
public:
    bool insert(std::string name);
    bool contains(std::string_view name) const { return index_.contains(std::string(name)); }
    void clear() {
        names_.clear();
        index_.clear();
    }
    const std::vector<std::string>& names() const { return names_; }
    std::size_t size() const { return names_.size(); }

private:
    std::vector<std::string> names_;
    std::unordered_set<std::string> index_;
};

// The active tools of one run, shared by the engine and the run's tool calls.
struct ActiveTools {
    mutable std::mutex mutex;
    NameSet names;
};

// What the engine hands to every tool call.
struct ToolContext {
    core::CancellationToken cancel;  // fires when the run stops; a waiting tool gives up
    RunId run_id;
    StepId step_id;
    std::shared_ptr<const ToolMap> tools;          // null for a context made outside a run
    std::shared_ptr<ActiveTools> active_snapshot;  // null for a context made outside a run

    // A context for a call outside any run: no tool map (activation answers Detached).
    static ToolContext detached(core::CancellationToken cancel = core::CancellationToken::never());
};

class AgentTool {
public:
    virtual ~AgentTool() = default;
    virtual std::string name() const = 0;
    virtual ToolSpec spec() const = 0;
    // Blocks until the call is done; every failure is an output with `is_error` set. Should give up when
    // `context.cancel` fires.
    virtual ToolOutput call(core::Json arguments, const ToolContext& context) = 0;
    // True for a tool that changes something outside the run (files, documents, commands it runs). A step that
    // holds a call of such a tool runs all its calls one after another, in the model's order.
    virtual bool writes() const { return false; }
};

// The tools of one agent and the names offered to the model.
struct ToolRegistry {
    ToolMap tools;
    NameSet active;

    // AlreadyRegistered when the tool's name is taken (the registered tool stays); else adds it, active.
    core::Result<void> register_tool(std::shared_ptr<AgentTool> tool);
    // The tool, or NotFound.
    core::Result<std::shared_ptr<AgentTool>> get(std::string_view name) const;
};

// A tool's view of its context for activating other tools.
class ToolActivation {
public:
    explicit ToolActivation(const ToolContext& context) : context_(context) {}
    // Detached without a tool map; NotRegistered for an unknown name; else the name joins the run's active set
    // (from the next step on; the conversation's own set is not changed).
    core::Result<void> activate(std::string_view name) const;

private:
    const ToolContext& context_;
};

}  // namespace orvane
