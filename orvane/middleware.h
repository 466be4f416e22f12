// Middleware: hook object the engine calls at ten points of every run (run start, before each model request, for
// every chunk, around every tool call, at the end). Every hook has a default that does nothing, so an
// implementation overrides only what it needs. The engine calls each hook on every handle of the run's list in
// list order, one after another; the results combine as follows: the first `on_run_start` error ends the run;
// `before_model_request` and `transform_tool_result` see what the earlier handles left; `intercept_event` runs on
// all handles before `on_event` does; the first `before_tool_call` answer other than Allow is final.
//
// Also here: ToolDecision, and the three middlewares of the library itself: RequestDefaults, PromptSections,
// ToolCallGate (immutable, no per-run state).
//
// Thread-safety: within one run hooks are never called concurrently; a middleware shared by several runs may be
// called from several threads at once and guards its own state.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "orvane/run_types.h"

namespace orvane {

// A middleware's answer before a tool call.
struct ToolDecision {
    enum class Kind { Allow, Skip, Stop };
    Kind kind = Kind::Allow;
    std::string reason;

    static ToolDecision allow() { return {}; }
    static ToolDecision skip(std::string reason) { return {Kind::Skip, std::move(reason)}; }
    static ToolDecision stop(std::string reason) { return {Kind::Stop, std::move(reason)}; }
    friend bool operator==(const ToolDecision&, const ToolDecision&) = default;
};

class Middleware {
public:
    virtual ~Middleware() = default;

    // An error (its message is the reason) ends the run as Aborted before it starts.
    virtual core::Result<void> on_run_start(const RunId&, std::span<const Message> /*messages*/, const RunOptions&) {
        return {};
    }
    virtual void before_model_request(const RunId&, const StepId&, ModelRequest&) {}
    virtual void on_event(const AgentChunk&) {}
    virtual void intercept_event(AgentChunk&) {}
    virtual void on_run_finish(const RunId&, const StopReason&, const RunUsage&, std::span<const Message>) {}
    virtual void on_run_error(const RunId&, const AgentError&) {}
    virtual ToolDecision before_tool_call(const RunId&, const StepId&, std::string_view /*name*/,
                                          const core::Json& /*arguments*/) {
        return ToolDecision::allow();
    }
    virtual void resolve_tool_call(const RunId&, const StepId&, std::string_view, const core::Json&) {}
    virtual void after_tool_call(const RunId&, const StepId&, std::string_view, const core::Json&, const ToolOutput&) {}
    virtual void transform_tool_result(const RunId&, const StepId&, std::string_view, const core::Json&, ToolOutput&) {}
};

// Request defaults of a conversation: fill what the request leaves unset (max_tokens always replaced).
struct RequestDefaultValues {
    std::optional<float> temperature;
    std::optional<float> top_p;
    std::optional<std::uint32_t> top_k;
    std::vector<std::string> stop_sequences;
    std::optional<ToolChoice> tool_choice;
    std::optional<bool> extra_flag;
    std::optional<ReasoningEffort> reasoning;
    std::optional<std::uint32_t> max_tokens;
    std::optional<core::Json> extra;
    std::shared_ptr<const std::function<void(ModelRequest&)>> request_hook;

    // True when at least one default is set.
    bool any() const;
};

class RequestDefaults final : public Middleware {
public:
    explicit RequestDefaults(RequestDefaultValues values) : values_(std::move(values)) {}
    void before_model_request(const RunId&, const StepId&, ModelRequest& request) override;

private:
    const RequestDefaultValues values_;
};

struct PromptSection {
    std::string text;
    std::optional<std::string> title;
};
// A section rendered only when one of `tools` is offered to the model.
struct ToolPromptSection {
    PromptSection section;
    std::unordered_set<std::string> tools;
};

// The system prompt as sections; replaces the request's system prompt with the rendered text.
class PromptSections final : public Middleware {
public:
    PromptSections(std::vector<PromptSection> sections, std::vector<ToolPromptSection> tool_sections)
        : sections_(std::move(sections)), tool_sections_(std::move(tool_sections)) {}
    void before_model_request(const RunId&, const StepId&, ModelRequest& request) override;

private:
    const std::vector<PromptSection> sections_;
    const std::vector<ToolPromptSection> tool_sections_;
};

// Asks `decide` before calls of the listed tools (all tools when `tools` is absent).
class ToolCallGate final : public Middleware {
public:
    using Decide = std::function<ToolDecision(std::string name, core::Json arguments)>;
    ToolCallGate(std::shared_ptr<const Decide> decide, std::optional<std::unordered_set<std::string>> tools)
        : decide_(std::move(decide)), tools_(std::move(tools)) {}
    ToolDecision before_tool_call(const RunId&, const StepId&, std::string_view name,
                                  const core::Json& arguments) override;

private:
    const std::shared_ptr<const Decide> decide_;
    const std::optional<std::unordered_set<std::string>> tools_;
};

}  // namespace orvane
