#include "orvane/engine.h"

#include <atomic>
#include <deque>

#include <fmt/format.h>

#include "orvane/duration_text.h"
#include "orvane/middleware.h"

namespace orvane {

std::string not_completed_text(std::string_view tool_name, std::string_view reason) {
    return fmt::format("Tool '{}' did not complete: {}", tool_name, reason);
}

namespace {

// The run's stop signal: the caller's token, the consumer's token and the deadline, folded into one token that
// every wait of the run (model, tools, timers) is given.
class StopSignal {
public:
    StopSignal(std::optional<core::CancellationToken> caller, std::optional<std::chrono::nanoseconds> timeout,
               const Runtime& runtime)
        : caller_(std::move(caller)), timeout_(timeout), runtime_(runtime),
          token_(caller_ ? caller_->child() : core::CancellationToken()) {}

    const core::CancellationToken& token() const { return token_; }

    // Starts the deadline at the run's first wait.
    void arm() {
        if (armed_ || !timeout_) return;
        armed_ = true;
        deadline_ = deadline_after(*runtime_.clock, *timeout_);
        if (deadline_ == core::SteadyTime::max() || !runtime_.executor) return;
        auto timer = DeadlineTimer::start(*runtime_.executor, *runtime_.clock, deadline_, token_);
        if (timer) timer_ = std::move(*timer);  // without a timer the deadline is still checked at every wait
    }

    // The stop that is due, the caller's cancel looked at first.
    std::optional<StopReason> due() {
        if ((caller_ && caller_->is_cancelled()) || consumer_cancelled_->load(std::memory_order_acquire))
            return StopReason::aborted("cancelled by caller", StopReason::AbortCause::UserCancel);
        if (armed_ && timeout_ && deadline_ != core::SteadyTime::max() &&
            ((timer_ && timer_->fired()) || runtime_.clock->steady_now() >= deadline_)) {
            token_.cancel();
            return StopReason::aborted("timeout exceeded after " + duration_text(*timeout_),
                                       StopReason::AbortCause::Deadline);
        }
        return std::nullopt;
    }

    // The consumer's token of `next` stops the run like the caller's.
    void link_consumer(const core::CancellationToken& token) {
        if (linked_ && linked_->same_as(token)) return;
        linked_.emplace(token);
        consumer_registration_ = token.on_cancel([flag = consumer_cancelled_, stop = token_] {
            flag->store(true, std::memory_order_release);
            stop.cancel();
        });
    }

    void disarm() {
        timer_.reset();
        consumer_registration_.reset();
    }

private:
    std::optional<core::CancellationToken> caller_;
    std::optional<std::chrono::nanoseconds> timeout_;
    const Runtime& runtime_;
    core::CancellationToken token_;
    bool armed_ = false;
    core::SteadyTime deadline_{};
    std::unique_ptr<DeadlineTimer> timer_;
    std::shared_ptr<std::atomic<bool>> consumer_cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<core::CancellationToken> linked_;
    core::CancelRegistration consumer_registration_;
};

// A tool call of the current step on its way through the tool phase.
struct PendingCall {
    ToolCall call;
    std::shared_ptr<AgentTool> tool;        // set when the call runs
    std::optional<ToolOutput> output;       // set for skipped / unknown calls
    core::TaskHandle<ToolOutput> task;      // set when the call runs on the executor
    bool run_inline = false;
};

class EngineRun final : public RunStream {
public:
    EngineRun(std::shared_ptr<LanguageModel> model, std::shared_ptr<const ToolMap> tools, const NameSet& active,
              Runtime runtime, std::vector<Message> input, RunOptions options)
        : model_(std::move(model)), tools_(std::move(tools)), active_(std::make_shared<ActiveTools>()),
          runtime_(std::move(runtime)), input_(std::move(input)), options_(std::move(options)),
          run_id_(options_.run_id.value_or(Uuid::random())), stop_(options_.cancel, options_.timeout, runtime_) {
        active_->names = active;
    }

    ~EngineRun() override {
        model_stream_.reset();
        group_.reset();
        stop_.disarm();
    }

    core::Result<std::optional<RunItem>> next(const core::CancellationToken& token) override {
        stop_.link_consumer(token);
        while (out_.empty() && phase_ != Phase::Done) advance();
        if (out_.empty()) return std::optional<RunItem>();
        RunItem item = std::move(out_.front());
        out_.pop_front();
        return std::optional<RunItem>(std::move(item));
    }

private:
    enum class Phase { Start, StepTop, Streaming, ToolsDecide, ToolsFinish, StepEnd, Done };
    using Mws = std::vector<std::shared_ptr<Middleware>>;

    void advance() {
        switch (phase_) {
            case Phase::Start: return start();
            case Phase::StepTop: return step_top();
            case Phase::Streaming: return stream_one();
            case Phase::ToolsDecide: return tools_decide();
            case Phase::ToolsFinish: return tools_finish_one();
            case Phase::StepEnd: return step_end();
            case Phase::Done: return;
        }
    }

    const Mws& mws() const { return options_.middlewares; }

    void emit(AgentChunk chunk) {
        for (const auto& m : mws()) m->intercept_event(chunk);
        for (const auto& m : mws()) m->on_event(chunk);
        out_.emplace_back(std::move(chunk));
    }

    // ---- run start
    void start() {
        stop_.arm();
        for (const auto& m : mws()) {
            if (auto stop = stop_.due()) return aborted(std::move(*stop));
            auto started = m->on_run_start(run_id_, input_, options_);
            if (auto stop = stop_.due()) return aborted(std::move(*stop));
            if (!started)
                return aborted(StopReason::aborted(started.error().message(), StopReason::AbortCause::Middleware));
        }
        emit(chunk::RunStarted{run_id_});
        history_ = std::move(input_);
        input_count_ = history_.size();
        phase_ = Phase::StepTop;
    }

    // ---- one step: request, model call
    void step_top() {
        if (step_ >= options_.max_iterations) return finish(StopReason::max_iterations());
        step_id_ = Uuid::random();
        blocks_.clear();
        text_.clear();
        reasoning_.clear();
        calls_.clear();
        results_.clear();
        stop_reason_ = StopReason::end_turn();  // a turn without TurnFinished must not inherit ToolUse
        emit(chunk::StepStarted{run_id_, step_id_, step_});

        ModelRequest request = ModelRequest::make(history_, options_.max_tokens);
        std::vector<ToolSpec> specs;
        {
            std::lock_guard lock(active_->mutex);
            specs.reserve(active_->names.size());
            for (const auto& [name, tool] : tools_->entries())
                if (active_->names.contains(name)) specs.push_back(tool->spec());
        }
        request.tools = std::move(specs);
        request.system = options_.system;
        for (const auto& m : mws()) {
            if (auto stop = stop_.due()) return aborted(std::move(*stop));
            m->before_model_request(run_id_, step_id_, request);
        }
        if (auto stop = stop_.due()) return aborted(std::move(*stop));
        auto opened = model_->stream(std::move(request), stop_.token());
        if (auto stop = stop_.due()) return aborted(std::move(*stop));
        if (!opened) return failed(AgentError::from_model(std::move(opened.error())));
        model_stream_ = std::move(*opened);
        phase_ = Phase::Streaming;
    }

    void flush_text() {
        if (text_.empty()) return;
        blocks_.emplace_back(AssistantText{std::move(text_)});
        text_.clear();
    }

    void close_assistant_message() {
        flush_text();
        if (!blocks_.empty()) history_.emplace_back(AssistantMessage{std::move(blocks_)});
        blocks_.clear();
    }

    // A stop while the answer streams keeps what arrived; calls that already arrived whole get an error result,
    // since the assistant message that holds them goes into the history.
    void abandon_stream(StopReason stop) {
        model_stream_.reset();
        close_assistant_message();
        add_not_completed(0, stop.detail);
        append_results();
        aborted(std::move(stop));
    }
    void stream_one() {
        if (auto stop = stop_.due()) return abandon_stream(std::move(*stop));
        auto event = model_stream_->next(stop_.token());
        if (auto stop = stop_.due()) return abandon_stream(std::move(*stop));
        if (!event) return failed(AgentError::from_model(std::move(event.error())));
        if (!*event) {
            model_stream_.reset();
            close_assistant_message();
            phase_ = Phase::ToolsDecide;
            return;
        }
        AgentChunk chunk = std::move(**event);
        for (const auto& m : mws()) m->intercept_event(chunk);
        for (const auto& m : mws()) m->on_event(chunk);
        if (apply(chunk)) out_.emplace_back(std::move(chunk));
    }

    // Applies a model chunk to the step; false for a chunk that is not yielded (TurnFinished).
    bool apply(AgentChunk& chunk) {
        switch (chunk.index()) {
            case 0:
                text_ += std::get<chunk::TextDelta>(chunk).text;
                return true;
            case 1:
                flush_text();
                return true;
            case 3: {
                const auto& c = std::get<chunk::ToolCallFinished>(chunk);
                ToolCall call{c.call_id, c.name, c.arguments};
                blocks_.emplace_back(call);
                calls_.push_back(std::move(call));
                return true;
            }
            case 4:
                reasoning_ += std::get<chunk::ReasoningDelta>(chunk).text;
                return true;
            case 5:
                flush_text();
                blocks_.emplace_back(Reasoning{std::exchange(reasoning_, {}),
                                               std::get<chunk::ReasoningFinished>(chunk).signature});
                return true;
            case 6:
                flush_text();
                blocks_.emplace_back(RedactedReasoning{std::get<chunk::RedactedReasoning>(chunk).data});
                return true;
            case 7: {
                const auto& t = std::get<chunk::TurnFinished>(chunk);
                stop_reason_ = t.stop_reason;
                usage_ += t.usage;
                return false;
            }
            default:
                return true;
        }
    }

    // ---- tool phase
    ToolContext context_for(core::CancellationToken cancel) const {
        return ToolContext{std::move(cancel), run_id_, step_id_, tools_, active_};
    }

    void tools_decide() {
        if (calls_.empty()) {
            phase_ = Phase::StepEnd;
            return;
        }
        pending_.clear();
        pending_.reserve(calls_.size());
        stop_at_.reset();
        finish_index_ = 0;
        // A step that writes runs its calls one after another in the model's order, each decided only once the
        // one before it has finished: an edit must see the read made before it, and two edits of one file must
        // not overlap. Calls that only read run together.
        sequential_ = calls_.size() == 1 || !runtime_.executor || step_writes();
        phase_ = Phase::ToolsFinish;
        if (sequential_) return;
        group_ = std::make_unique<core::TaskGroup>(*runtime_.executor, stop_.token());
        for (std::size_t i = 0; i < calls_.size() && !stop_at_; ++i)
            if (!decide(i)) return;
    }

    bool step_writes() const {
        for (const auto& call : calls_)
            if (const auto* tool = tools_->find(call.name); tool != nullptr && (*tool)->writes()) return true;
        return false;
    }

    // Runs the hooks before call `i` and launches it (or records its skip); false when the run was stopped.
    bool decide(std::size_t i) {
        pending_.push_back(PendingCall{calls_[i], nullptr, std::nullopt, {}, false});
        auto& p = pending_.back();
        for (const auto& m : mws()) {
            if (auto stop = stop_.due()) {
            abandon_tools(std::move(*stop));
            return false;
        }
            m->resolve_tool_call(run_id_, step_id_, p.call.name, p.call.arguments);
        }
        if (auto stop = stop_.due()) {
            abandon_tools(std::move(*stop));
            return false;
        }
        ToolDecision decision;
        for (const auto& m : mws()) {
            decision = m->before_tool_call(run_id_, step_id_, p.call.name, p.call.arguments);
            if (decision.kind != ToolDecision::Kind::Allow) break;
        }
        if (auto stop = stop_.due()) {
            abandon_tools(std::move(*stop));
            return false;
        }
        if (decision.kind == ToolDecision::Kind::Stop) {
            pending_.pop_back();
            stop_at_ = StopReason::aborted(std::move(decision.reason), StopReason::AbortCause::Middleware);
            return true;
        }
        if (decision.kind == ToolDecision::Kind::Skip) {
            p.output = new_error_tool_result("Tool skipped: " + decision.reason);
            return true;
        }
        launch(p);
        return true;
    }

    void launch(PendingCall& p) {
        const auto* tool = tools_->find(p.call.name);
        if (tool == nullptr) {
            p.output = new_error_tool_result(unknown_tool_text(p.call.name));
            return;
        }
        p.tool = *tool;
        if (group_) {
            auto task = group_->spawn([tool = p.tool, args = p.call.arguments, ctx = context_for(stop_.token())](
                                          const core::CancellationToken& token) mutable {
                ctx.cancel = token;
                return core::Result<ToolOutput>(tool->call(std::move(args), ctx));
            });
            if (task) {
                p.task = std::move(*task);
                return;
            }
        }
        p.run_inline = true;  // a single call, or the pool refused: run it on this thread
    }

    std::string unknown_tool_text(std::string_view name) const {
        std::string names;
        std::lock_guard lock(active_->mutex);
        for (const auto& [tool_name, tool] : tools_->entries()) {
            if (!active_->names.contains(tool_name)) continue;
            if (!names.empty()) names += ", ";
            names += tool_name;
        }
        return fmt::format("Tool '{}' not found. Available tools: [{}]", name, names);
    }

    void tools_finish_one() {
        if (sequential_ && !stop_at_ && finish_index_ == pending_.size() && finish_index_ < calls_.size()) {
            decide(finish_index_);
            return;
        }
        if (finish_index_ >= pending_.size()) {
            group_.reset();
            if (stop_at_) {
                add_not_completed(results_.size(), stop_at_->detail);
                append_results();
                return aborted(std::move(*stop_at_));
            }
            phase_ = Phase::StepEnd;
            return;
        }
        auto& p = pending_[finish_index_];
        if (!p.output) {
            if (p.run_inline) {
                if (auto stop = stop_.due()) return abandon_tools(std::move(*stop));
                p.output = p.tool->call(p.call.arguments, context_for(stop_.token()));
            } else {
                auto joined = p.task.join(stop_.token());
                if (!joined) {
                    if (auto stop = stop_.due()) return abandon_tools(std::move(*stop));
                    p.output = new_error_tool_result(joined.error().message());
                } else {
                    p.output = std::move(*joined);  // a call that completed keeps its result, even past a stop
                }
            }
        }
        ToolOutput& output = *p.output;
        for (const auto& m : mws()) {
            if (auto stop = stop_.due()) return abandon_with_current(output, std::move(*stop));
            m->transform_tool_result(run_id_, step_id_, p.call.name, p.call.arguments, output);
        }
        for (const auto& m : mws()) {
            if (auto stop = stop_.due()) return abandon_with_current(output, std::move(*stop));
            m->after_tool_call(run_id_, step_id_, p.call.name, p.call.arguments, output);
        }
        if (auto stop = stop_.due()) return abandon_with_current(output, std::move(*stop));
        emit(chunk::ToolResult{p.call.id, output, run_id_, step_id_});
        results_.emplace_back(ToolResult{p.call.id, std::move(output.content), output.is_error});
        ++finish_index_;
    }

    // Every call from `from` on gets an error result, so the history never holds a call without its result.
    void add_not_completed(std::size_t from, std::string_view reason) {
        for (std::size_t i = from; i < calls_.size(); ++i) {
            ToolOutput output = new_error_tool_result(not_completed_text(calls_[i].name, reason));
            emit(chunk::ToolResult{calls_[i].id, output, run_id_, step_id_});
            results_.emplace_back(ToolResult{calls_[i].id, std::move(output.content), true});
        }
    }

    void append_results() {
        if (!results_.empty()) history_.emplace_back(UserMessage{std::move(results_)});
        results_.clear();
    }

    void abandon_tools(StopReason stop) {
        group_.reset();  // cancels and joins the calls still running
        add_not_completed(results_.size(), stop.detail);
        append_results();
        aborted(std::move(stop));
    }

    void abandon_with_current(ToolOutput& output, StopReason stop) {
        const auto& call = pending_[finish_index_].call;
        emit(chunk::ToolResult{call.id, output, run_id_, step_id_});
        results_.emplace_back(ToolResult{call.id, std::move(output.content), output.is_error});
        abandon_tools(std::move(stop));
    }

    void step_end() {
        append_results();
        emit(chunk::StepFinished{std::make_shared<const std::vector<Message>>(new_messages()), run_id_, step_id_,
                                 step_});
        if (stop_reason_.kind == StopReason::Kind::ToolUse) {
            ++step_;
            phase_ = Phase::StepTop;
            return;
        }
        finish(stop_reason_);
    }

    // ---- endings
    std::vector<Message> new_messages() const {
        return std::vector<Message>(history_.begin() + static_cast<std::ptrdiff_t>(input_count_), history_.end());
    }

    void finish(StopReason reason) {
        model_stream_.reset();
        std::vector<Message> added = new_messages();
        for (const auto& m : mws()) m->on_run_finish(run_id_, reason, usage_, added);
        emit(chunk::RunFinished{std::move(reason), std::move(added), run_id_, usage_});
        done();
    }

    void aborted(StopReason reason) { finish(std::move(reason)); }

    void failed(AgentError error) {
        model_stream_.reset();
        for (const auto& m : mws()) m->on_run_error(run_id_, error);
        out_.emplace_back(std::move(error));
        done();
    }

    void done() {
        phase_ = Phase::Done;
        group_.reset();
        stop_.disarm();
    }

    std::shared_ptr<LanguageModel> model_;
    std::shared_ptr<const ToolMap> tools_;
    std::shared_ptr<ActiveTools> active_;
    Runtime runtime_;
    std::vector<Message> input_;
    RunOptions options_;
    RunId run_id_;
    StopSignal stop_;

    Phase phase_ = Phase::Start;
    std::deque<RunItem> out_;
    std::vector<Message> history_;
    std::size_t input_count_ = 0;
    std::uint64_t step_ = 0;
    StopReason stop_reason_;
    RunUsage usage_;

    StepId step_id_;
    std::unique_ptr<ModelStream> model_stream_;
    std::vector<AssistantBlock> blocks_;
    std::string text_;
    std::string reasoning_;
    std::vector<ToolCall> calls_;
    std::vector<UserBlock> results_;
    std::vector<PendingCall> pending_;
    std::optional<StopReason> stop_at_;
    std::size_t finish_index_ = 0;
    bool sequential_ = true;
    std::unique_ptr<core::TaskGroup> group_;
};

}  // namespace

Engine::Engine(std::shared_ptr<LanguageModel> model, const ToolRegistry& registry, Runtime runtime)
    : model_(std::move(model)), tools_(std::make_shared<const ToolMap>(registry.tools)), active_(registry.active),
      runtime_(std::move(runtime)) {}

std::unique_ptr<RunStream> Engine::run(std::vector<Message> input, RunOptions options) const {
    return std::make_unique<EngineRun>(model_, tools_, active_, runtime_, std::move(input), std::move(options));
}

}  // namespace orvane
