// Test doubles for the agent loop: a scripted model (one script per model call: chunks, an opening error, an error
// after the chunks, a wait that lasts until the run is stopped), recording tools and a recording middleware.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/concurrency/clock.h"
#include "core/concurrency/task_pool.h"
#include "orvane/engine.h"
#include "orvane/middleware.h"

namespace orvane_test {

using namespace orvane;

AgentChunk text(std::string t);
AgentChunk reasoning(std::string t);
AgentChunk finished(StopReason reason, RunUsage usage = {});
// ToolCallStarted, one argument delta and ToolCallFinished.
std::vector<AgentChunk> tool_call(std::string id, std::string name, core::Json arguments);

struct ModelStep {
    ModelStep() = default;
    explicit ModelStep(std::vector<AgentChunk> c) : chunks(std::move(c)) {}
    static ModelStep opening_error(ModelError e) {
        ModelStep s;
        s.open_error = std::move(e);
        return s;
    }
    static ModelStep failing_after(std::vector<AgentChunk> c, ModelError e) {
        ModelStep s(std::move(c));
        s.stream_error = std::move(e);
        return s;
    }

    std::vector<AgentChunk> chunks;
    std::optional<ModelError> open_error;    // `stream` fails with it
    std::optional<ModelError> stream_error;  // yielded after the chunks
    std::chrono::nanoseconds delay{0};       // waited on the model's clock before the first chunk
    bool wait_for_stop = false;              // after the chunks, wait until the run's token fires
    std::optional<core::CancellationToken> cancel_when_reached;  // cancelled once the chunks are out
};

// A step that answers `t` and ends the turn.
ModelStep text_step(std::string t, RunUsage usage = {});
// A step that calls one tool and ends with ToolUse.
ModelStep tool_step(std::string id, std::string name, core::Json arguments);

class ScriptedModel final : public LanguageModel {
public:
    explicit ScriptedModel(std::vector<ModelStep> steps, bool repeat_last = false,
                           const core::Clock* clock = &core::system_clock())
        : steps_(std::move(steps)), repeat_last_(repeat_last), clock_(clock) {}

    std::expected<std::unique_ptr<ModelStream>, ModelError> stream(ModelRequest request,
                                                                  const core::CancellationToken& token) override;

    std::vector<ModelRequest> requests() const;
    std::size_t calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<ModelStep> steps_;
    bool repeat_last_;
    const core::Clock* clock_;
    std::size_t next_ = 0;
    std::vector<ModelRequest> requests_;
};

// A tool whose body is a function; records every call's arguments.
class RecordingTool final : public AgentTool {
public:
    using Body = std::function<ToolOutput(const core::Json&, const ToolContext&)>;
    explicit RecordingTool(std::string name, Body body = {});

    std::string name() const override { return name_; }
    ToolSpec spec() const override;
    ToolOutput call(core::Json arguments, const ToolContext& context) override;
    bool writes() const override { return writing; }

    std::vector<core::Json> calls() const;

    bool writing = false;  // what `writes` answers; set before the tool is registered

private:
    std::string name_;
    Body body_;
    mutable std::mutex mutex_;
    std::vector<core::Json> calls_;
};

// Records the hooks it sees as short texts ("start", "request", "event:TextDelta", "before:echo", ...); answers
// before_tool_call with `decide` when set and on_run_start with `start_error` when set.
class RecordingMiddleware final : public Middleware {
public:
    std::function<ToolDecision(std::string_view name)> decide;
    std::optional<std::string> start_error;
    std::function<void(ToolOutput&)> transform;

    core::Result<void> on_run_start(const RunId&, std::span<const Message>, const RunOptions&) override;
    void before_model_request(const RunId&, const StepId&, ModelRequest&) override;
    void on_event(const AgentChunk& chunk) override;
    void intercept_event(AgentChunk& chunk) override;
    void on_run_finish(const RunId&, const StopReason& reason, const RunUsage&, std::span<const Message>) override;
    void on_run_error(const RunId&, const AgentError& error) override;
    ToolDecision before_tool_call(const RunId&, const StepId&, std::string_view name, const core::Json&) override;
    void resolve_tool_call(const RunId&, const StepId&, std::string_view name, const core::Json&) override;
    void after_tool_call(const RunId&, const StepId&, std::string_view name, const core::Json&,
                         const ToolOutput&) override;
    void transform_tool_result(const RunId&, const StepId&, std::string_view name, const core::Json&,
                               ToolOutput& output) override;

    std::vector<std::string> log() const;
    bool saw(std::string_view entry) const;

private:
    void add(std::string entry);
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

// The variant name of a chunk ("TextDelta", "RunFinished", ...).
std::string chunk_name(const AgentChunk& chunk);

// Everything a run yielded, in order.
struct Drained {
    std::vector<RunItem> items;
    std::vector<std::string> names() const;  // chunk names, "Error" for an error item
    const chunk::RunFinished* finished() const;
    const AgentError* error() const;
};
Drained drain(RunStream& stream, const core::CancellationToken& token = core::CancellationToken::never());

// A runtime on a small pool of its own with the given clock (the real one by default).
orvane::Runtime test_runtime(const core::Clock* clock = nullptr);

ToolRegistry registry_of(std::vector<std::shared_ptr<AgentTool>> tools);

}  // namespace orvane_test
