#include "support/scripted_agent_model.h"

#include "core/concurrency/concurrency_error.h"

namespace orvane_test {

AgentChunk text(std::string t) { return chunk::TextDelta{std::move(t)}; }
AgentChunk reasoning(std::string t) { return chunk::ReasoningDelta{std::move(t)}; }
AgentChunk finished(StopReason reason, RunUsage usage) { return chunk::TurnFinished{std::move(reason), std::nullopt, usage}; }

std::vector<AgentChunk> tool_call(std::string id, std::string name, core::Json arguments) {
    return {chunk::ToolCallStarted{id, name}, chunk::ToolCallArgsDelta{id, arguments.dump()},
            chunk::ToolCallFinished{id, name, std::move(arguments)}};
}

ModelStep text_step(std::string t, RunUsage usage) {
    return ModelStep({text(std::move(t)), finished(StopReason::end_turn(), usage)});
}

ModelStep tool_step(std::string id, std::string name, core::Json arguments) {
    ModelStep step;
    step.chunks = tool_call(std::move(id), std::move(name), std::move(arguments));
    step.chunks.push_back(finished(StopReason::tool_use()));
    return step;
}

namespace {

class ScriptedStream final : public ModelStream {
public:
    ScriptedStream(ModelStep step, const core::Clock* clock) : step_(std::move(step)), clock_(clock) {}

    std::expected<std::optional<AgentChunk>, ModelError> next(const core::CancellationToken& token) override {
        if (index_ == 0 && step_.delay.count() > 0) {
            auto waited = clock_->sleep_for(std::exchange(step_.delay, {}), token);
            if (!waited) return std::unexpected(ModelError::permanent(std::move(waited.error())));
        }
        if (index_ < step_.chunks.size()) return std::optional<AgentChunk>(step_.chunks[index_++]);
        if (step_.cancel_when_reached) step_.cancel_when_reached->cancel();
        if (step_.wait_for_stop) {
            token.wait_until(core::no_deadline());
            return std::unexpected(ModelError::permanent(core::make_error(core::ConcurrencyError::Cancelled)));
        }
        if (step_.stream_error) {
            auto error = std::move(*step_.stream_error);
            step_.stream_error.reset();
            return std::unexpected(std::move(error));
        }
        return std::optional<AgentChunk>();
    }

private:
    ModelStep step_;
    const core::Clock* clock_;
    std::size_t index_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<ModelStream>, ModelError> ScriptedModel::stream(ModelRequest request,
                                                                             const core::CancellationToken&) {
    ModelStep step;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        if (next_ < steps_.size()) {
            step = steps_[next_++];
        } else if (repeat_last_ && !steps_.empty()) {
            step = steps_.back();
        } else {
            step = text_step("(no more script)");
        }
    }
    if (step.open_error) return std::unexpected(std::move(*step.open_error));
    return std::make_unique<ScriptedStream>(std::move(step), clock_);
}

std::vector<ModelRequest> ScriptedModel::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedModel::calls() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

RecordingTool::RecordingTool(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}

ToolSpec RecordingTool::spec() const {
    return ToolSpec::make(name_, "test tool " + name_, core::Json{{"type", "object"}});
}

ToolOutput RecordingTool::call(core::Json arguments, const ToolContext& context) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(arguments);
    }
    if (body_) return body_(arguments, context);
    return new_text_tool_result(name_ + " ok");
}

std::vector<core::Json> RecordingTool::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::string chunk_name(const AgentChunk& chunk) {
    static const char* names[] = {"TextDelta",      "ToolCallStarted",   "ToolCallArgsDelta", "ToolCallFinished",
                                  "ReasoningDelta", "ReasoningFinished", "RedactedReasoning", "TurnFinished",
                                  "RunStarted",     "StepStarted",       "StepFinished",      "ToolResult",
                                  "RunFinished",    "HistoryCompacted"};
    return names[chunk.index()];
}

void RecordingMiddleware::add(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
}
std::vector<std::string> RecordingMiddleware::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}
bool RecordingMiddleware::saw(std::string_view entry) const {
    auto entries = log();
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

core::Result<void> RecordingMiddleware::on_run_start(const RunId&, std::span<const Message>, const RunOptions&) {
    add("start");
    if (start_error) return core::fail(*start_error);
    return {};
}
void RecordingMiddleware::before_model_request(const RunId&, const StepId&, ModelRequest&) { add("request"); }
void RecordingMiddleware::on_event(const AgentChunk& chunk) { add("event:" + chunk_name(chunk)); }
void RecordingMiddleware::intercept_event(AgentChunk& chunk) { add("intercept:" + chunk_name(chunk)); }
void RecordingMiddleware::on_run_finish(const RunId&, const StopReason& reason, const RunUsage&,
                                        std::span<const Message>) {
    add(std::string("finish:") + reason.text());
}
void RecordingMiddleware::on_run_error(const RunId&, const AgentError& error) { add("error:" + error.display()); }
ToolDecision RecordingMiddleware::before_tool_call(const RunId&, const StepId&, std::string_view name,
                                                   const core::Json&) {
    add("before:" + std::string(name));
    return decide ? decide(name) : ToolDecision::allow();
}
void RecordingMiddleware::resolve_tool_call(const RunId&, const StepId&, std::string_view name, const core::Json&) {
    add("resolve:" + std::string(name));
}
void RecordingMiddleware::after_tool_call(const RunId&, const StepId&, std::string_view name, const core::Json&,
                                          const ToolOutput&) {
    add("after:" + std::string(name));
}
void RecordingMiddleware::transform_tool_result(const RunId&, const StepId&, std::string_view name, const core::Json&,
                                                ToolOutput& output) {
    add("transform:" + std::string(name));
    if (transform) transform(output);
}

std::vector<std::string> Drained::names() const {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (const auto* chunk = std::get_if<AgentChunk>(&item)) out.push_back(chunk_name(*chunk));
        else out.push_back("Error");
    }
    return out;
}

const chunk::RunFinished* Drained::finished() const {
    if (items.empty()) return nullptr;
    const auto* chunk = std::get_if<AgentChunk>(&items.back());
    return chunk ? std::get_if<chunk::RunFinished>(chunk) : nullptr;
}

const AgentError* Drained::error() const { return items.empty() ? nullptr : std::get_if<AgentError>(&items.back()); }

Drained drain(RunStream& stream, const core::CancellationToken& token) {
    Drained out;
    for (;;) {
        auto item = stream.next(token);
        if (!item || !*item) break;
        out.items.push_back(std::move(**item));
    }
    return out;
}

orvane::Runtime test_runtime(const core::Clock* clock) {
    static const std::shared_ptr<core::Executor> pool = std::make_shared<core::TaskPool>(32);
    return orvane::Runtime{pool, clock != nullptr ? clock : &core::system_clock()};
}

ToolRegistry registry_of(std::vector<std::shared_ptr<AgentTool>> tools) {
    ToolRegistry registry;
    for (auto& tool : tools) (void)registry.register_tool(std::move(tool));
    return registry;
}

}  // namespace orvane_test
