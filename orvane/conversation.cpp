#include "orvane/conversation.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/fs/file_text_cache.h"

namespace orvane {

namespace {

core::Result<std::string> read_from_disk(const std::filesystem::path& path) {
    auto failure = [&](int err) {
        return core::fail(core::Error(BuildError::Prompt,
                                      fmt::format("prompt error: failed to read prompt file {}: {} (os error {})",
                                                  path.string(), std::generic_category().message(err), err)));
    };
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return failure(errno);
    std::string text;
    char buffer[8192];
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof(buffer), file);
        text.append(buffer, n);
        if (n < sizeof(buffer)) break;
    }
    const bool bad = std::ferror(file) != 0;
    const int err = errno;
    std::fclose(file);
    if (bad) return failure(err != 0 ? err : EIO);
    return text;
}

// Builders of every run read the same prompt files; an unchanged file is not read again, and not even looked at
// within the recheck interval.
core::Result<std::string> read_prompt_file(const std::filesystem::path& path) {
    static core::FileTextCache cache(core::PROMPT_FILE_RECHECK, core::prompt_files_now);
    auto text = cache.text(path, read_from_disk);
    if (!text) return core::fail(std::move(text.error()));
    return **text;
}

}  // namespace

// ---- the send stream

class ConversationStream final : public RunStream {
public:
    ConversationStream(Conversation& owner, std::unique_ptr<RunStream> run, std::optional<AgentChunk> first)
        : owner_(owner), run_(std::move(run)), first_(std::move(first)) {}

    core::Result<std::optional<RunItem>> next(const core::CancellationToken& token) override {
        if (first_) {
            RunItem item(std::move(*first_));
            first_.reset();
            return std::optional<RunItem>(std::move(item));
        }
        auto item = run_->next(token);
        if (item && *item) {
            if (const auto* chunk = std::get_if<AgentChunk>(&**item)) {
                if (const auto* finished = std::get_if<chunk::RunFinished>(chunk))
                    for (const auto& m : finished->new_messages) owner_.history_.push(m);
            }
        }
        return item;
    }

private:
    Conversation& owner_;
    std::unique_ptr<RunStream> run_;
    std::optional<AgentChunk> first_;
};

Conversation::Conversation(std::shared_ptr<LanguageModel> model, History history, ToolRegistry registry,
                           std::vector<std::shared_ptr<Middleware>> middlewares, Runtime runtime)
    : model_(std::move(model)), history_(std::move(history)), registry_(std::move(registry)),
      middlewares_(std::move(middlewares)), runtime_(std::move(runtime)) {}

std::expected<std::unique_ptr<RunStream>, AgentError> Conversation::send(Message message, SendOptions options) {
    history_.push(std::move(message));
    const RunId run_id = options.run_id.value_or(Uuid::random());
    const core::CancellationToken cancel = options.cancel.value_or(core::CancellationToken::never());

    std::optional<AgentChunk> first;
    auto report = history_.maybe_compact(cancel);
    if (report && *report) {
        AgentChunk compacted = chunk::HistoryCompacted{(*report)->strategy, run_id, (*report)->before, (*report)->after};
        for (const auto& m : middlewares_) m->on_event(compacted);
        first.emplace(std::move(compacted));
    }
    // A failed compaction leaves the history as it was; the run goes ahead on it.

    RunOptions run_options;
    run_options.run_id = run_id;
    run_options.middlewares = middlewares_;
    run_options.timeout = options.timeout;
    run_options.cancel = options.cancel;
    if (options.max_iterations) run_options.max_iterations = *options.max_iterations;
    if (options.max_tokens) run_options.max_tokens = *options.max_tokens;

    Engine engine(model_, registry_, runtime_);
    auto run = engine.run(history_.messages(), std::move(run_options));
    return std::make_unique<ConversationStream>(*this, std::move(run), std::move(first));
}

std::expected<chunk::RunFinished, AgentError> Conversation::run(Message message, SendOptions options) {
    auto cancel = options.cancel.value_or(core::CancellationToken::never());
    auto stream = send(std::move(message), std::move(options));
    if (!stream) return std::unexpected(std::move(stream.error()));
    std::optional<chunk::RunFinished> finished;
    for (;;) {
        auto item = (*stream)->next(cancel);
        if (!item || !*item) break;
        if (auto* error = std::get_if<AgentError>(&**item)) return std::unexpected(std::move(*error));
        if (auto* finished_chunk = std::get_if<chunk::RunFinished>(&std::get<AgentChunk>(**item)))
            finished = std::move(*finished_chunk);
    }
    // The engine always ends a run with RunFinished or an error item.
    if (!finished) std::abort();
    return std::move(*finished);
}

// ---- the builder

AgentBuilder::AgentBuilder(std::shared_ptr<LanguageModel> model)
    : model_(std::move(model)), estimator_(std::make_unique<ApproxTokenEstimator>()),
      strategy_(std::make_unique<TruncateCompaction>()), runtime_(Runtime::standard()) {}

AgentBuilder& AgentBuilder::system_prompt(std::string text) {
    sections_.push_back(PromptSection{std::move(text), std::nullopt});
    return *this;
}

AgentBuilder& AgentBuilder::system_prompt_file(const std::filesystem::path& path) {
    auto text = read_prompt_file(path);
    if (!text) errors_.push_back(std::move(text.error()));
    else sections_.push_back(PromptSection{std::move(*text), std::nullopt});
    return *this;
}

AgentBuilder& AgentBuilder::tools_with_prompt_file(const std::vector<std::string>& tool_names,
                                                   const std::filesystem::path& path) {
    std::unordered_set<std::string> names(tool_names.begin(), tool_names.end());
    if (names.empty()) {
        errors_.emplace_back(BuildError::EmptyToolList, "tools_with_prompt_file called with an empty tool-name list");
        return *this;
    }
    auto text = read_prompt_file(path);
    if (!text) errors_.push_back(std::move(text.error()));
    else tool_sections_.push_back(ToolPromptSection{PromptSection{std::move(*text), std::nullopt}, std::move(names)});
    return *this;
}

AgentBuilder& AgentBuilder::register_tool(std::shared_ptr<AgentTool> tool) {
    auto registered = registry_.register_tool(std::move(tool));
    if (!registered)
        errors_.push_back(core::Error(BuildError::ToolRegistration,
                                      "tool registration failed: " + registered.error().message())
                              .with_cause(registered.error()));
    return *this;
}

AgentBuilder& AgentBuilder::middleware(std::shared_ptr<Middleware> middleware) {
    middlewares_.push_back(std::move(middleware));
    return *this;
}

AgentBuilder& AgentBuilder::compaction(std::unique_ptr<TokenEstimator> estimator,
                                       std::unique_ptr<CompactionStrategy> strategy, std::uint64_t threshold,
                                       std::size_t keep_recent) {
    estimator_ = std::move(estimator);
    strategy_ = std::move(strategy);
    threshold_ = threshold;
    keep_recent_ = keep_recent;
    return *this;
}

AgentBuilder& AgentBuilder::active_tools(std::vector<std::string> names) {
    active_tools_ = std::move(names);
    return *this;
}

AgentBuilder& AgentBuilder::runtime(Runtime runtime) {
    runtime_ = std::move(runtime);
    return *this;
}

AgentBuilder& AgentBuilder::temperature(float v) { return defaults_.temperature = v, *this; }
AgentBuilder& AgentBuilder::top_p(float v) { return defaults_.top_p = v, *this; }
AgentBuilder& AgentBuilder::top_k(std::uint32_t v) { return defaults_.top_k = v, *this; }
AgentBuilder& AgentBuilder::stop_sequences(std::vector<std::string> v) { return defaults_.stop_sequences = std::move(v), *this; }
AgentBuilder& AgentBuilder::tool_choice(ToolChoice v) { return defaults_.tool_choice = std::move(v), *this; }
AgentBuilder& AgentBuilder::extra_flag(bool v) { return defaults_.extra_flag = v, *this; }
AgentBuilder& AgentBuilder::reasoning(ReasoningEffort v) { return defaults_.reasoning = v, *this; }
AgentBuilder& AgentBuilder::max_tokens(std::uint32_t v) { return defaults_.max_tokens = v, *this; }
AgentBuilder& AgentBuilder::extra(core::Json v) { return defaults_.extra = std::move(v), *this; }
AgentBuilder& AgentBuilder::request_hook(std::function<void(ModelRequest&)> hook) {
    defaults_.request_hook = std::make_shared<const std::function<void(ModelRequest&)>>(std::move(hook));
    return *this;
}

core::Result<Conversation> AgentBuilder::build() {
    if (!errors_.empty()) return core::fail(std::move(errors_.front()));
    std::vector<std::shared_ptr<Middleware>> chain;
    if (defaults_.any()) chain.push_back(std::make_shared<RequestDefaults>(std::move(defaults_)));
    chain.push_back(std::make_shared<PromptSections>(std::move(sections_), std::move(tool_sections_)));
    for (auto& m : middlewares_) chain.push_back(std::move(m));
    if (active_tools_) {
        registry_.active.clear();
        for (auto& name : *active_tools_)
            if (registry_.tools.contains(name)) registry_.active.insert(std::move(name));
    }
    History history(std::move(estimator_), std::move(strategy_), threshold_, keep_recent_);
    return Conversation(std::move(model_), std::move(history), std::move(registry_), std::move(chain),
                        std::move(runtime_));
}

}  // namespace orvane
