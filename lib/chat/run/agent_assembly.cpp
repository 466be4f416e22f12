#include "chat/run/agent_assembly.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/prompts/prompt_files.h"
#include "chat/prompts/skills.h"
#include "chat/prompts/system_prompt.h"
#include "chat/prompts/tool_guidance.h"
#include "chat/run/tool_identity.h"
#include "chat/run/trace_files.h"
#include "core/json/reader.h"
#include "core/text/white_space.h"
#include "llm/llm_adapter.h"
#include "chat/run/run_log.h"
#include "log/logger.h"
#include "orvane/anti_loop.h"
#include "orvane/history.h"
#include "orvane/max_tool_calls.h"

namespace lumora::chat {

namespace {


constexpr std::string_view summary_prompt =
    "You are summarizing a prior conversation between a user and an assistant. Produce a concise, faithful summary "
    "that captures the user's goals, decisions made, and important state (file paths, identifiers, numeric results, "
    "error messages) the next turn may need. Do not invent details. Output only the summary text — no preamble.";

void add_unique(std::vector<std::string>& names, std::string name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

std::shared_ptr<const orvane::AntiLoop::ToolIdentity> identity_function() {
    static const auto identity = std::make_shared<const orvane::AntiLoop::ToolIdentity>(
        [](std::string_view name, const core::Json& arguments) { return tool_call_identity(name, arguments); });
    return identity;
}

// The loop detector of the chat: identical tool calls only (the text check is off).
std::shared_ptr<orvane::AntiLoop> chat_anti_loop(std::size_t threshold) {
    auto anti_loop = std::make_shared<orvane::AntiLoop>(orvane::AntiLoop().with_identity(identity_function()));
    anti_loop->max_identical_tool_calls = threshold;
    anti_loop->max_identical_texts = 0;
    return anti_loop;
}

void apply_request_defaults(orvane::AgentBuilder& builder, const ChatConfig& config, bool warn) {
    if (!config.reasoning_effort) {
        builder.temperature(config.temperature);
        if (config.top_p) builder.top_p(*config.top_p);
        if (config.top_k) builder.top_k(*config.top_k);
    } else {
        builder.reasoning(reasoning_level_from(*config.reasoning_effort, warn));
    }
    if (config.max_tokens) builder.max_tokens(static_cast<std::uint32_t>(*config.max_tokens));
}

// A gate that refuses every call of `names` with the blocked-tool reason.
std::shared_ptr<orvane::Middleware> blocked_gate(const std::vector<std::string>& names,
                                                 const std::filesystem::path& prompts) {
    auto decide = std::make_shared<const orvane::ToolCallGate::Decide>(
        [reason = blocked_tool_reason_text(prompts)](std::string name, core::Json) {
            return orvane::ToolDecision::skip(blocked_tool_reason(reason, name));
        });
    return std::make_shared<orvane::ToolCallGate>(std::move(decide),
                                                  std::unordered_set<std::string>(names.begin(), names.end()));
}

PromptSettings prompt_settings(const ChatConfig& config) {
    return PromptSettings{config.blocked_tools,      config.confirm_tools, config.system_prompt_override,
                          config.style_instructions, config.extra_instructions, config.scheduled,
                          config.context_mode};
}

}  // namespace

orvane::ReasoningLevel reasoning_level_from(std::string_view effort, bool warn) {
    std::string word(core::trim(effort));
    for (auto& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (word == "minimal") return orvane::ReasoningLevel::Minimal;
    if (word == "low") return orvane::ReasoningLevel::Low;
    if (word == "medium") return orvane::ReasoningLevel::Medium;
    if (word == "high") return orvane::ReasoningLevel::High;
    if (warn) log::warn(chat_run_module, fmt::format("unknown reasoning_effort '{}', defaulting to Medium", word));
    return orvane::ReasoningLevel::Medium;
}

std::vector<std::string> earlier_tool_names(const std::vector<ChatMessage>& earlier) {
    std::set<std::string> names;
    for (const auto& message : earlier) {
        if (message.role != Role::Assistant || !message.metadata) continue;
        auto metadata = core::json::parse_value(*message.metadata);
        if (!metadata || !metadata->is_object()) continue;
        const auto calls = metadata->find("tool_calls");
        if (calls == metadata->end() || !calls->is_array()) continue;
        for (const auto& call : *calls) {
            if (!call.is_object()) continue;
            const auto name = call.find("name");
            if (name != call.end() && name->is_string() && !name->get<std::string>().empty())
                names.insert(name->get<std::string>());
        }
    }
    return {names.begin(), names.end()};
}

orvane::History make_run_history(const AssembledAgent& agent) {
    return orvane::History(std::make_unique<orvane::ApproxTokenEstimator>(),
                           std::make_unique<orvane::SummarizeCompaction>(std::string(summary_prompt), agent.model, 1024),
                           agent.compaction_threshold, 4);
}

AssembledAgent assemble_agent(const ChatConfig& config, const std::vector<ChatMessage>& earlier,
                              const std::string& model_id, std::shared_ptr<llm::LlmClient> client,
                              std::shared_ptr<const tools::InternalServers> tool_hub, const ChatRunEnvironment& env) {
    // 1. Model and token.
    auto model = std::make_shared<orvane::RetryingModel>(std::make_shared<llm::LlmAdapter>(std::move(client), model_id),
                                                         env.retry, *env.runtime.clock);
    RunShared shared;
    shared.cancel = config.cancel ? *config.cancel : core::CancellationToken();

    const auto prompts = env.prompts_folder ? *env.prompts_folder : prompts_dir();

    // 2. Server instructions.
    const std::string server_instructions = env.server_instructions ? env.server_instructions() : std::string();

    // 3. Tools: hidden ones never offered, core ones active, the rest deferred behind search_tools.
    std::vector<std::shared_ptr<orvane::AgentTool>> agent_tools;
    std::vector<std::string> active;
    std::vector<DeferredTool> deferred;
    const auto default_limit = std::chrono::seconds(static_cast<std::int64_t>(config.tool_timeout_secs));
    if (tool_hub && env.hub_tool) {
        for (const auto& descriptor : tools::collect_mcp_tools(*tool_hub)) {
            if (is_hidden_chat_tool(descriptor.name)) continue;
            if (is_core_tool(descriptor.name)) active.push_back(descriptor.name);
            else deferred.push_back({descriptor.name, descriptor.description.value_or("")});
            agent_tools.push_back(env.hub_tool(descriptor, tool_hub, tool_time_limit(descriptor.name, default_limit)));
        }
    }
    agent_tools.push_back(std::make_shared<SearchSkillsTool>(load_skills(skills_dir())));
    active.push_back("search_skills");

    // 4–5. Builder and compaction.
    const std::uint64_t threshold = config.context_window.value_or(100000);
    orvane::AgentBuilder builder(model);
    builder.runtime(env.runtime);
    // 5. Compaction: set on the history the driver builds (make_run_history), which receives the replayed turns.

    // 6. System prompt.
    std::vector<PromptHistoryMessage> prompt_history;
    for (const auto& message : earlier) prompt_history.push_back({message.role == Role::System, message.content});
    assemble_system_prompt(builder, prompt_settings(config), prompt_history, deferred, server_instructions, prompts);

    // 7. Tools.
    for (auto& tool : agent_tools) builder.register_tool(std::move(tool));

    // 12. Tool guidance.
    add_tool_guidance_prompts(builder, prompts);

    // 13. Tools of earlier turns start active.
    for (auto& name : earlier_tool_names(earlier)) add_unique(active, std::move(name));
    builder.active_tools(active);

    // 14. Request defaults.
    apply_request_defaults(builder, config, true);

    // 15. Run trace.
    std::shared_ptr<orvane::JsonTracer> tracer;
    if (config.tracing && config.trace_dir) tracer = open_run_tracer(*config.trace_dir);

    // 16. Middlewares: the tracer first, so it sees every call, including refused ones.
    if (tracer) builder.middleware(tracer);
    if (!config.blocked_tools.empty()) builder.middleware(blocked_gate(config.blocked_tools, prompts));
    if (!config.confirm_tools.empty() && !config.approvals) {
        // A run that cannot ask (a scheduled one) refuses its confirm tools like blocked ones.
        builder.middleware(blocked_gate(config.confirm_tools, prompts));
    }
    if (config.max_tool_calls != 0 && config.max_tool_calls != std::numeric_limits<std::uint64_t>::max())
        builder.middleware(std::make_shared<orvane::MaxToolCalls>(config.max_tool_calls));
    builder.middleware(chat_anti_loop(4));

    return AssembledAgent{std::move(builder), std::move(shared), threshold, std::move(model)};
}

}  // namespace lumora::chat
