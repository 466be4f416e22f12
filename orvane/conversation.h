// AgentBuilder and Conversation: the agent loop's front door. A builder collects one agent's model, system
// prompt sections, tools, middlewares, request defaults and history settings; `build` turns it into a
// Conversation, which owns the message history and, for each new user message, appends it, lets the history
// compact itself, runs the engine over the whole history and appends what the run produced.
//
// The builder records the errors of individual operations and reports the first one from `build`.
// A failed compaction does not stop a send: the run goes ahead on the uncompacted history (the model's own
// context limit then speaks), so one oversized message can never make a thread unusable.
//
// Thread-safety: a builder is used by one thread. A conversation serves one send at a time: the stream `send`
// returns borrows it until the stream is destroyed (callers sharing one guard it with an AsyncMutex).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "orvane/engine.h"
#include "orvane/history.h"
#include "orvane/middleware.h"
#include "orvane/tool.h"

namespace orvane {

enum class BuildError {
    ToolRegistration,  // "tool registration failed: {}"
    Prompt,            // "prompt error: failed to read prompt file {}: {}"
    EmptyToolList,     // "tools_with_prompt_file called with an empty tool-name list"
};

struct SendOptions {
    std::optional<std::uint64_t> max_iterations;
    std::optional<std::uint32_t> max_tokens;
    std::optional<std::chrono::nanoseconds> timeout;
    std::optional<core::CancellationToken> cancel;
    std::optional<RunId> run_id;

    SendOptions&& with_cancel(core::CancellationToken token) && {
        cancel.emplace(std::move(token));
        return std::move(*this);
    }
};

class Conversation {
public:
    Conversation(std::shared_ptr<LanguageModel> model, History history, ToolRegistry registry,
                 std::vector<std::shared_ptr<Middleware>> middlewares, Runtime runtime);
    Conversation(Conversation&&) = default;
    Conversation& operator=(Conversation&&) = default;

    // Appends `message`, compacts the history when due, and starts the run. The stream yields a HistoryCompacted
    // chunk first when the history was compacted, then the run's items; a RunFinished appends the run's new
    // messages to the history before it is yielded. Does not fail today (compaction failures fall back to the
    // whole history); the error side is the run-less failure a send may report.
    std::expected<std::unique_ptr<RunStream>, AgentError> send(Message message, SendOptions options);

    // `send`, then drains the stream: the run's RunFinished, or its AgentError.
    std::expected<chunk::RunFinished, AgentError> run(Message message, SendOptions options);

    const History& history() const { return history_; }
    const ToolRegistry& registry() const { return registry_; }
    const std::vector<std::shared_ptr<Middleware>>& middlewares() const { return middlewares_; }

private:
    friend class ConversationStream;

    std::shared_ptr<LanguageModel> model_;
    History history_;
    ToolRegistry registry_;
    std::vector<std::shared_ptr<Middleware>> middlewares_;
    Runtime runtime_;
};

class AgentBuilder {
public:
    explicit AgentBuilder(std::shared_ptr<LanguageModel> model);

    AgentBuilder& system_prompt(std::string text);
    // Reads the whole file; an unreadable file is recorded as a Prompt error.
    AgentBuilder& system_prompt_file(const std::filesystem::path& path);
    // A section rendered only while one of `tool_names` is offered to the model.
    AgentBuilder& tools_with_prompt_file(const std::vector<std::string>& tool_names, const std::filesystem::path& path);
    // A second tool with a taken name is recorded as a ToolRegistration error and dropped.
    AgentBuilder& register_tool(std::shared_ptr<AgentTool> tool);
    AgentBuilder& middleware(std::shared_ptr<Middleware> middleware);
    AgentBuilder& compaction(std::unique_ptr<TokenEstimator> estimator, std::unique_ptr<CompactionStrategy> strategy,
                             std::uint64_t threshold, std::size_t keep_recent);
    // The tools offered at the start of each run (unregistered names ignored, repeats once); default: all.
    AgentBuilder& active_tools(std::vector<std::string> names);
    AgentBuilder& runtime(Runtime runtime);

    AgentBuilder& temperature(float value);
    AgentBuilder& top_p(float value);
    AgentBuilder& top_k(std::uint32_t value);
    AgentBuilder& stop_sequences(std::vector<std::string> values);
    AgentBuilder& tool_choice(ToolChoice value);
    AgentBuilder& extra_flag(bool value);
    AgentBuilder& reasoning(ReasoningEffort value);
    AgentBuilder& max_tokens(std::uint32_t value);
    AgentBuilder& extra(core::Json value);
    AgentBuilder& request_hook(std::function<void(ModelRequest&)> hook);

    // The conversation, or the first recorded error. Middleware order: RequestDefaults (when any default is
    // set), PromptSections, then the added middlewares in order.
    core::Result<Conversation> build();

private:
    std::shared_ptr<LanguageModel> model_;
    std::vector<PromptSection> sections_;
    ToolRegistry registry_;
    std::vector<ToolPromptSection> tool_sections_;
    std::vector<std::shared_ptr<Middleware>> middlewares_;
    RequestDefaultValues defaults_;
    std::vector<core::Error> errors_;
    std::optional<std::vector<std::string>> active_tools_;
    std::unique_ptr<TokenEstimator> estimator_;
    std::unique_ptr<CompactionStrategy> strategy_;
    std::uint64_t threshold_ = 100000;
    std::size_t keep_recent_ = 4;
    Runtime runtime_;
};

}  // namespace orvane
