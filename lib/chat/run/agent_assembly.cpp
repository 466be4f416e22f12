/*
 * Puts together the agent of one chat run: model, tools, system prompt, sub-agents, request
 * defaults and middlewares. assemble_agent() goes through these in a fixed order, because later
 * steps use lists that earlier ones fill, such as the registered and active tool names. The
 * RunShared parts are shared with middlewares and sub-agents, so what a delegate records about
 * sources and search results lands in the same place as the main agent's. The builder is returned
 * unbuilt, with the model and threshold that make_run_history() needs for the conversation
 * history.
 */
#include "chat/run/agent_assembly.h"

#include <array>

#include <algorithm>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/prompts/prompt_files.h"
#include "chat/prompts/skills.h"
#include "chat/prompts/system_prompt.h"
#include "chat/prompts/tool_guidance.h"
#include "chat/run/tool_identity.h"
#include "chat/tooling/mcp_bridge.h"
#include "chat/tooling/read_guard.h"
#include "chat/tooling/search_tools.h"
#include "chat/tooling/source_registry_middleware.h"
#include "chat/tooling/tool_result_bound_middleware.h"
#include "chat/tooling/sub_agents.h"
#include "chat/tooling/tool_consent.h"
#include "orvane/sub_agent_tool.h"
#include "chat/run/trace_files.h"
#include "core/json/reader.h"
#include "tools/scheduler/scheduler_server.h"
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

// Keeps names in order of first appearance, which a set would lose.
void add_unique(std::vector<std::string>& names, std::string name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

// Created on the first call and shared by the loop detectors after that; C++ guarantees that a
// local static is initialised once even when several threads arrive together.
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

// Sampling settings and reasoning effort exclude each other: with reasoning_effort "high" and a
// temperature of 0.2, only the reasoning level is set and the temperature is left out. max_tokens
// applies in both cases. Sub-agents pass warn = false, so an unknown effort is logged for the main
// agent and not again for each profile.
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
    // The reason text is obtained once, when the gate is built, and kept in the lambda; each
    // refusal only combines it with the tool's name.
    auto decide = std::make_shared<const orvane::ToolCallGate::Decide>(
        [reason = blocked_tool_reason_text(prompts)](std::string name, core::Json) {
            return orvane::ToolDecision::skip(blocked_tool_reason(reason, name));
        });
    return std::make_shared<orvane::ToolCallGate>(std::move(decide),
                                                  std::unordered_set<std::string>(names.begin(), names.end()));
}

// The names of `names` that are registered tools: a call of any other name fails as not found, before it could be
// put to the user for approval.
std::vector<std::string> registered_only(const std::vector<std::string>& names,
                                         const std::unordered_set<std::string>& registered) {
    std::vector<std::string> kept;
    for (const auto& name : names)
        if (registered.contains(name)) kept.push_back(name);
    return kept;
}

// The gate of a run's confirm tools (`always`: the settings' confirm list and the scheduler writes) and of the
// tools the consent rule covers: with `ask`, a call that needs the user's yes is put to the user; without (a run
// with nobody to ask), it is refused, saying why. Null when no registered tool is covered.
std::shared_ptr<orvane::Middleware> consent_gate(const std::vector<std::string>& always,
                                                 std::shared_ptr<const ToolConsent> consent,
                                                 const std::unordered_set<std::string>& registered,
                                                 std::optional<ConfirmationGateParts> ask) {
    // A name that is both listed and covered by the consent rule is entered once; the always_set
    // checks below then decide which of the two rules applies to it.
    std::vector<std::string> names = registered_only(always, registered);
    for (const auto& name : registered_only(consent->names(), registered)) add_unique(names, name);
    // Null tells the caller there is nothing to guard. The main agent then adds no middleware.
    if (names.empty()) return nullptr;
    // Made from the unfiltered list, so it may hold names that are not registered. These have no
    // effect, as the gate itself is given the filtered names.
    std::unordered_set<std::string> always_set(always.begin(), always.end());
    if (ask) {
        ask->confirm_tools = std::move(names);
        ask->asks = [consent, always_set = std::move(always_set)](std::string_view name, const core::Json& arguments) {
            // Being listed does not by itself mean a question: the arguments decide, and the
            // consent rule is not consulted for a listed name.
            if (always_set.contains(std::string(name))) return tools::scheduler_write_asks(name, arguments);
            return consent->asks(name, arguments);
        };
        return confirmation_gate(std::move(*ask));
    }
    auto decide = std::make_shared<const orvane::ToolCallGate::Decide>(
        [consent, always_set = std::move(always_set)](std::string name, core::Json arguments) {
            // With nobody to ask, a listed tool is refused whatever its arguments, unlike in the
            // branch above, where the arguments are looked at first.
            if (always_set.contains(name))
                return orvane::ToolDecision::skip(blocked_tool_reason(kUnattendedToolReason, name));
            if (consent->asks(name, arguments))
                return orvane::ToolDecision::skip(consent->unattended_refusal(name, arguments));
            // Reached by a covered tool whose arguments need no approval, so the consent rule
            // blocks single calls and not the whole tool.
            return orvane::ToolDecision::allow();
        });
    return std::make_shared<orvane::ToolCallGate>(std::move(decide),
                                                  std::unordered_set<std::string>(names.begin(), names.end()));
}

PromptSettings prompt_settings(const ChatConfig& config) {
    // A scheduled run asks nobody: its confirm tools are refused when called, with the reason, so the banner that
    // promises a request is left out.
    return PromptSettings{config.blocked_tools,
                          config.scheduled ? std::vector<std::string>{} : config.confirm_tools,
                          config.system_prompt_override,
                          config.style_instructions, config.extra_instructions, config.scheduled,
                          config.context_mode};
}

template <class E>
bool send_event(const ChatStreamSender& tx, E event) {
    // False means the sender did not take the event. It is not tried again here; the caller
    // decides whether the loss matters.
    return tx.try_send(ChatStreamEvent(std::move(event))).has_value();
}

// What every sub-agent of a run shares with the main agent.
struct SubAgentInputs {
    // config, shared and env are references, so this struct must not outlive the assemble_agent()
    // call that fills it. The shared pointers may be kept by the tools and middlewares built from
    // it.
    const ChatConfig& config;
    const RunShared& shared;
    std::shared_ptr<orvane::LanguageModel> model;
    std::shared_ptr<const tools::InternalServers> tool_hub;
    const ChatRunEnvironment& env;
    std::filesystem::path prompts;
    std::shared_ptr<ToolEventSink> stream;
    bool confirm_gate;  // the confirm tools can be asked about (else they are not given to sub-agents)
    std::shared_ptr<const ToolConsent> consent;
};

// One delegate tool, or null when its agent cannot be built (the profile is then left out).
std::shared_ptr<orvane::AgentTool> build_sub_agent(const SubAgentProfile& profile, const SubAgentInputs& in) {
    const auto& config = in.config;
    const auto listed = [](const std::vector<std::string>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<std::shared_ptr<orvane::AgentTool>> kept;
    std::vector<std::string> names;
    const auto default_limit = std::chrono::seconds(static_cast<std::int64_t>(config.tool_timeout_secs));
    if (in.tool_hub) {
        for (const auto& descriptor : tools::collect_mcp_tools(*in.tool_hub)) {
            const auto& name = descriptor.name;
            // The profile's list is the starting point, and the checks below can only take tools
            // away: hidden and blocked ones go in any case, confirm tools only when the run has no
            // way to ask the user.
            if (std::find(profile.tools.begin(), profile.tools.end(), name) == profile.tools.end()) continue;
            if (is_hidden_chat_tool(name) || listed(config.blocked_tools, name)) continue;
            if (!in.confirm_gate && listed(config.confirm_tools, name)) continue;
            // Needs env.hub_tool to be set; assemble_agent() puts in a default before it builds
            // any sub-agent.
            kept.push_back(in.env.hub_tool(descriptor, in.tool_hub, tool_time_limit(name, default_limit)));
            names.push_back(name);
        }
    }
    // The second figure counts the names the profile asks for, including those the hub does not
    // have. A profile of six tools with one blocked and one absent logs 4/6. A profile left with
    // no tools is still built.
    log::info(sub_agent_module, fmt::format("building {}: {}/{} tools available", profile.name, kept.size(),
                                            profile.tools.size()));
    orvane::AgentBuilder builder(in.model);
    builder.runtime(in.env.runtime);
    // A sub-agent shortens its own conversation by truncation, set on its builder. The main agent
    // instead summarises through the history made by make_run_history().
    builder.compaction(std::make_unique<orvane::ApproxTokenEstimator>(), std::make_unique<orvane::TruncateCompaction>(),
                       config.context_window.value_or(100000), 4);
    builder.system_prompt_file(in.prompts / profile.prompt_file);
    for (auto& tool : kept) builder.register_tool(std::move(tool));
    builder.active_tools(names);
    apply_request_defaults(builder, config, false);
    add_tool_guidance_prompts(builder, in.prompts);

    SubAgentChain chain;
    // Uses the run's own source state rather than a new one, so the main agent and its delegates
    // work on one registry.
    chain.source_registry = std::make_shared<SourceRegistryMiddleware>(in.shared.sources, config.source_lookup);
    if (in.stream) chain.sub_agent = std::make_shared<SubAgentMiddleware>(std::string(profile.name), in.stream);
    chain.search_results = std::make_shared<SearchResultRecorder>(in.shared.provenance);
    std::optional<ConfirmationGateParts> ask;
    // The empty parts are filled in by consent_gate(), which works out the covered tools and the
    // rule for asking. If ask stays empty, the same function builds a gate that refuses instead.
    if (in.confirm_gate && in.stream)
        ask = ConfirmationGateParts{{}, config.approvals, in.stream, in.shared.cancel, in.shared.turn_set,
                                    kApprovalTimeout, in.env.runtime, {}};
    // The kept tools are the registered set here, so confirm tools dropped above do not reach the
    // gate either.
    chain.confirmation_gate = consent_gate(config.confirm_tools, in.consent,
                                           std::unordered_set<std::string>(names.begin(), names.end()), std::move(ask));
    chain.anti_loop = chat_anti_loop(6);
    chain.logger = std::make_shared<SubAgentLogger>(std::string(profile.name));
    if (config.tracing && config.trace_dir) chain.tracer = open_sub_agent_tracer(*config.trace_dir, profile.name);
    for (auto& middleware : sub_agent_chain(std::move(chain))) builder.middleware(std::move(middleware));

    auto built = builder.build();
    // A delegate that cannot be built costs the run only that delegate: the failure is logged, and
    // the caller skips the null without registering or activating its name.
    if (!built) {
        log::warn(sub_agent_module, fmt::format("skipping profile {}: orvane builder failed: {}", profile.name,
                                                built.error().message()));
        return nullptr;
    }
    // The tool carries the profile's name, the same one the caller adds to the active list; the
    // two have to match for the delegate to be offered.
    return std::make_shared<orvane::SubAgentTool>(std::string(profile.name), std::string(profile.description),
                                                  std::move(*built), profile.max_iterations, std::nullopt,
                                                  std::chrono::nanoseconds(profile.timeout));
}

}  // namespace

// Like the three methods below, moves the event's contents into the matching stream event and
// returns whether the sender accepted it. The events of the other three also carry the sub-agent's
// name, which tells them apart from the main agent's calls.
bool StreamToolEventSink::approval_requested(ApprovalRequestEvent e) {
    return send_event(tx_, stream_event::ApprovalRequested{std::move(e.approval_id), std::move(e.tool_name),
                                                            std::move(e.arguments), e.iteration});
}
bool StreamToolEventSink::tool_started(SubAgentToolStarted e) {
    return send_event(tx_, stream_event::ToolStarted{std::move(e.id), std::move(e.name), std::move(e.arguments), 0,
                                                      std::move(e.sub_agent)});
}
bool StreamToolEventSink::tool_completed(SubAgentToolCompleted e) {
    return send_event(tx_, stream_event::ToolCompleted{std::nullopt, std::move(e.name), std::move(e.result_text),
                                                        std::move(e.result_preview), std::nullopt, e.elapsed_ms, 0,
                                                        std::move(e.sub_agent)});
}
bool StreamToolEventSink::tool_failed(SubAgentToolFailed e) {
    return send_event(tx_, stream_event::ToolFailed{std::move(e.name), std::move(e.error), e.elapsed_ms, 0,
                                                     std::move(e.sub_agent)});
}

namespace {

// Tells the run's listener how long the service asked to wait when it refuses an attempt with a suggested delay
// (a 429's Retry-After), as the retrying model above it then waits that long (capped at `cap`) before trying again.
class WaitReportingModel final : public orvane::LanguageModel {
public:
    // tx may be absent, in which case the class only forwards. cap must not be negative, since
    // std::clamp() needs its lower bound of 0 to be no greater than the upper one.
    WaitReportingModel(std::shared_ptr<orvane::LanguageModel> inner, std::optional<ChatStreamSender> tx,
                       std::chrono::nanoseconds cap)
        : inner_(std::move(inner)), tx_(std::move(tx)), cap_(cap) {}

    // The retrying model wraps this one, so this runs once per attempt and can report the wait
    // before each retry. Placed outside the retries, it would see only the final outcome.
    std::expected<std::unique_ptr<orvane::ModelStream>, orvane::ModelError> stream(
        orvane::ModelRequest request, const core::CancellationToken& token) override {
        auto opened = inner_->stream(std::move(request), token);
        // An event needs all four: a failed attempt, a listener, an error worth retrying and a
        // delay suggested by the service. Without the delay there is no figure to report.
        if (!opened && tx_ && opened.error().is_transient() && opened.error().retry_after) {
            const auto wait = std::clamp(*opened.error().retry_after, std::chrono::nanoseconds(0), cap_);
            // Rounded up so that the announced wait is not shorter than the real one: 1.2 s is
            // reported as 2 and 0.3 s as 1. A suggested 90 s under a 30 s cap is reported as 30,
            // and a delay of zero sends nothing.
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
            // A failed send is ignored on purpose: the notice is informative and must not change
            // the outcome of the attempt.
            if (seconds > 0) (void)tx_->try_send(ChatStreamEvent(stream_event::ModelWaiting{std::uint64_t(seconds)}));
        }
        // The error goes back unchanged, so the decision to retry stays with the model above.
        return opened;
    }

private:
    const std::shared_ptr<orvane::LanguageModel> inner_;
    const std::optional<ChatStreamSender> tx_;
    const std::chrono::nanoseconds cap_;
};

}  // namespace

orvane::ReasoningLevel reasoning_level_from(std::string_view effort, bool warn) {
    // Trimmed and lower-cased before comparing, so " High " gives High. Only ASCII letters are
    // changed. Any other word, the empty one included, ends as Medium, and the warning shows the
    // normalised word.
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
    // The set removes repeats and sorts, so the result does not depend on the order in which the
    // tools were called.
    std::set<std::string> names;
    for (const auto& message : earlier) {
        if (message.role != Role::Assistant || !message.metadata) continue;
        auto metadata = core::json::parse_value(*message.metadata);
        // Metadata that does not parse or has another shape is skipped, never an error: the cost
        // is that the tools of that turn do not start active.
        if (!metadata || !metadata->is_object()) continue;
        const auto calls = metadata->find("tool_calls");
        if (calls == metadata->end() || !calls->is_array()) continue;
        for (const auto& call : *calls) {
            if (!call.is_object()) continue;
            const auto name = call.find("name");
            // Type and emptiness are checked before the name is used. Calls named "read_a",
            // "read_a" and "" give the single entry "read_a".
            if (name != call.end() && name->is_string() && !name->get<std::string>().empty())
                names.insert(name->get<std::string>());
        }
    }
    return {names.begin(), names.end()};
}

orvane::History make_run_history(const AssembledAgent& agent, const ChatRunEnvironment& env) {
    // Summaries are requested through the run's own model, so they get the same retries and the
    // same notices about waiting as ordinary requests.
    auto summary = std::make_unique<orvane::SummarizeCompaction>(std::string(summary_prompt), agent.model, 1024);
    // The history and the summary wrapper are given the same threshold; a change to one alone
    // would leave them working from different figures.
    return orvane::History(std::make_unique<orvane::ApproxTokenEstimator>(),
                           std::make_unique<RememberedSummary>(std::move(summary), env.summary_failures,
                                                               env.conversation_key, agent.compaction_threshold),
                           agent.compaction_threshold, 4);
}

AssembledAgent assemble_agent(const ChatConfig& config, const std::vector<ChatMessage>& earlier,
                              const std::string& model_id, std::shared_ptr<llm::LlmClient> client,
                              std::shared_ptr<const tools::InternalServers> tool_hub, const ChatRunEnvironment& given) {
    // A copy, because the caller's environment is const and hub_tool may have to be filled in.
    // Code below must use env, not given.
    ChatRunEnvironment env = given;
    if (!env.hub_tool) {
        // Captures the runtime by value and nothing else from env, so the factory can be copied
        // and called without referring back to this local.
        env.hub_tool = [runtime = env.runtime](const tools::ToolDescriptor& descriptor,
                                               std::shared_ptr<const tools::InternalServers> hub,
                                               std::chrono::nanoseconds limit) {
            return make_mcp_tool(descriptor, std::move(hub), limit, runtime);
        };
    }
    // 1. Model and token.
    auto model = std::make_shared<orvane::RetryingModel>(
        std::make_shared<WaitReportingModel>(std::make_shared<llm::LlmAdapter>(std::move(client), model_id),
                                             config.stream_tx, env.retry.max_suggested_delay),
        env.retry, *env.runtime.clock);
    RunShared shared;
    // Without a token from the caller a fresh one is used, so code that takes shared.cancel needs
    // no special case.
    shared.cancel = config.cancel ? *config.cancel : core::CancellationToken();

    const auto prompts = env.prompts_folder ? *env.prompts_folder : prompts_dir();

    // 2. Server instructions.
    const std::string server_instructions = env.server_instructions ? env.server_instructions() : std::string();

    // 3. Tools: hidden ones never offered, core ones active, the rest deferred behind search_tools.
    std::vector<std::shared_ptr<orvane::AgentTool>> agent_tools;
    // active holds the names offered from the first request. deferred holds name and description
    // of the rest, for search_tools and for the system prompt.
    std::vector<std::string> active;
    std::vector<DeferredTool> deferred;
    std::vector<tools::ToolDescriptor> external_tools;
    std::unordered_map<std::string, std::string> server_of_tool;
    const auto default_limit = std::chrono::seconds(static_cast<std::int64_t>(config.tool_timeout_secs));
    if (tool_hub) {
        for (const auto& descriptor : tools::collect_mcp_tools(*tool_hub)) {
            if (is_hidden_chat_tool(descriptor.name)) continue;
            // A remote name marks a tool of an external server. Its server is recorded only when
            // the hub has an external part that knows the tool, so server_of_tool may lack some
            // entries of external_tools. Both are handed to the consent rule below.
            if (!descriptor.remote_name.empty()) {
                external_tools.push_back(descriptor);
                if (tool_hub->external)
                    if (auto entry = tool_hub->external->find_server_of_tool(descriptor.name))
                        server_of_tool.emplace(descriptor.name, entry->name);
            }
            if (is_core_tool(descriptor.name)) active.push_back(descriptor.name);
            else deferred.push_back({descriptor.name, descriptor.description.value_or("")});
            // Core and deferred tools are both registered; they differ only in whether their name
            // is in active. A deferred tool that was not registered could not be called after
            // being found.
            agent_tools.push_back(env.hub_tool(descriptor, tool_hub, tool_time_limit(descriptor.name, default_limit)));
        }
    }
    // Passed without a move because the system prompt reads the same list further down.
    agent_tools.push_back(std::make_shared<SearchToolsTool>(deferred));
    agent_tools.push_back(std::make_shared<SearchSkillsTool>(load_skills(skills_dir())));
    // The two search tools must themselves be active, since they are the way to reach what is not
    // offered from the start.
    active.push_back("search_tools");
    active.push_back("search_skills");

    // 4. Builder. 5. Compaction is set on the history the driver builds (make_run_history), the one that receives
    // the replayed turns.
    const std::uint64_t threshold = config.context_window.value_or(100000);
    orvane::AgentBuilder builder(model);
    builder.runtime(env.runtime);

    // 6. System prompt.
    std::vector<PromptHistoryMessage> prompt_history;
    // The prompt code gets just a flag for system messages and the content, not the full role.
    for (const auto& message : earlier) prompt_history.push_back({message.role == Role::System, message.content});
    assemble_system_prompt(builder, prompt_settings(config), prompt_history, deferred, server_instructions, prompts);

    // 7. Tools.
    std::unordered_set<std::string> registered;
    // The names are collected before the next loop, which moves the pointers out of agent_tools
    // and leaves them null. Delegates are registered later, so their names are not in this set and
    // the consent gate does not cover them.
    for (const auto& tool : agent_tools) registered.insert(tool->name());
    for (auto& tool : agent_tools) builder.register_tool(std::move(tool));

    // 8. Source registry: the pinned context's sources, else an empty one.
    if (config.source_registry) shared.sources->registry = *config.source_registry;
    log::debug(chat_run_module, fmt::format("SourceRegistry handed to middleware: {} pre-populated entries",
                                            shared.sources->registry.size()));

    // What the consent rule knows of the addresses the user gave: the stored turns here; send_message adds the
    // current turn's text.
    for (const auto& message : earlier) {
        if (message.role == Role::User) shared.provenance->add_user_text(message.content);
        else if (message.role == Role::Assistant && message.metadata) shared.provenance->add_stored_turn(*message.metadata);
    }
    const auto consent =
        std::make_shared<const ToolConsent>(shared.provenance, external_tools, server_of_tool, config.allowed_servers);

    // 9. The turn decisions are `shared.turn_set`. 10–11. Sub-agents.
    const auto stream_sink =
        config.stream_tx ? std::make_shared<StreamToolEventSink>(*config.stream_tx) : std::shared_ptr<StreamToolEventSink>();
    if (!config.sub_agents_enabled) {
        log::info(chat_run_module, "sub-agents disabled by user setting");
    } else {
        // The confirm flag needs an approvals object, a stream and a cancellation token from the
        // caller. If one is missing, the delegates are built without the confirm tools.
        const SubAgentInputs inputs{config, shared, model, tool_hub, env, prompts, stream_sink,
                                    config.approvals && stream_sink && config.cancel, consent};
        for (const auto& profile : sub_agent_profiles()) {
            // The name becomes active only together with a registered tool, so a profile that
            // failed to build leaves no active name without a tool behind it.
            if (auto tool = build_sub_agent(profile, inputs)) {
                builder.register_tool(std::move(tool));
                active.emplace_back(profile.name);
            }
        }
    }

    // 12. Tool guidance.
    add_tool_guidance_prompts(builder, prompts);

    // 13. Tools of earlier turns start active, with their companions.
    for (auto& name : used_tools_with_companions(earlier_tool_names(earlier))) add_unique(active, std::move(name));
    // Has to come after the delegates and the tools of earlier turns have been added, as later
    // changes to the list are not passed on.
    builder.active_tools(active);

    // 14. Request defaults.
    apply_request_defaults(builder, config, true);

    // 15. Run trace.
    std::shared_ptr<orvane::JsonTracer> tracer;
    if (config.tracing && config.trace_dir) tracer = open_run_tracer(*config.trace_dir);

    // 16. Middlewares: the tracer first, so it sees every call, including refused ones.
    if (tracer) builder.middleware(tracer);
    builder.middleware(std::make_shared<SourceRegistryMiddleware>(shared.sources, config.source_lookup));
    if (!config.blocked_tools.empty()) builder.middleware(blocked_gate(config.blocked_tools, prompts));
    builder.middleware(std::make_shared<ReadGuard>());
    builder.middleware(std::make_shared<SearchResultRecorder>(shared.provenance));
    // Scheduler writes change what runs unattended: besides the user's confirm list, creating, changing, deleting
    // or switching on a scheduled prompt is put to the user (a pause is not).
    std::vector<std::string> confirm_names = config.confirm_tools;
    // Works on a copy of the confirm list. add_unique() keeps a scheduler tool that the user has
    // already listed from appearing twice.
    for (const auto& name : tools::scheduler_write_tools()) add_unique(confirm_names, name);
    std::optional<ConfirmationGateParts> ask;
    // Without approvals or a stream, ask stays empty, and consent_gate() returns a gate that
    // refuses calls instead of putting them to the user.
    if (config.approvals && stream_sink)
        ask = ConfirmationGateParts{{}, config.approvals, stream_sink, shared.cancel, shared.turn_set,
                                    kApprovalTimeout, env.runtime, {}};
    if (auto gate = consent_gate(confirm_names, consent, registered, std::move(ask))) builder.middleware(std::move(gate));
    // Both 0 and the largest 64-bit value mean no limit, and then no middleware is added.
    if (config.max_tool_calls != 0 && config.max_tool_calls != std::numeric_limits<std::uint64_t>::max())
        builder.middleware(std::make_shared<orvane::MaxToolCalls>(config.max_tool_calls));
    // Stricter than for sub-agents, which get a threshold of 6 identical calls.
    builder.middleware(chat_anti_loop(4));
    builder.middleware(std::make_shared<PipelineMetadataMiddleware>(shared.pipeline));
    builder.middleware(std::make_shared<GeneratedMediaMiddleware>(shared.media));
    // After the middlewares that read a result's JSON whole: what goes on to the model is bounded.
    builder.middleware(std::make_shared<ToolResultBound>());
    builder.middleware(std::make_shared<ContextSizeMiddleware>(shared.context_size));
    if (config.telemetry_sink) builder.middleware(std::make_shared<TelemetryMiddleware>(model_id, config.telemetry_sink));

    // Moving shared out does not cut off the middlewares: they were given their own pointers to
    // its parts, so the caller sees what they record during the run.
    return AssembledAgent{std::move(builder), std::move(shared), threshold, std::move(model)};
}

}  // namespace lumora::chat
