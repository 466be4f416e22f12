// Agent assembly for a chat run: the model (retried adapter over the active client), the tools of the tool hub
// (hidden ones left out, core ones active, the rest deferred behind `search_tools`), the system prompt, the
// delegate sub-agents, the request defaults, the run trace and the middleware chain, built into one
// Conversation together with the shared values the run reads at its end.
//
// Thread-safety: assembly runs on the run's thread; the shared values it returns are guarded by their own locks
// or are atomic, since the middlewares and sub-agent tools touch them from the run's tool threads.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/run/chat_config.h"
#include "chat/run/summary_failures.h"
#include "chat/tooling/approvals.h"
#include "chat/tooling/tool_consent.h"
#include "chat/tooling/chat_events.h"
#include "chat/tooling/collecting_middlewares.h"
#include "llm/llm_client.h"
#include "orvane/conversation.h"
#include "orvane/retrying_model.h"
#include "tools/internal_servers.h"

namespace lumora::chat {

// Makes the agent tool of one hub tool, with its time limit (the one time-out wrapper of the call).
using HubToolFactory = std::function<std::shared_ptr<orvane::AgentTool>(
    const tools::ToolDescriptor&, std::shared_ptr<const tools::InternalServers>, std::chrono::nanoseconds)>;

// What a chat run takes from its surroundings besides its inputs; the defaults are the application's.
struct ChatRunEnvironment {
    orvane::Runtime runtime = orvane::Runtime::standard();
    orvane::RetryPolicy retry = {};  // 1 s doubling up to 20 s, 4 attempts, jitter
    // The external tool servers' instructions, already formatted ("Instrucciones del servidor '{}':\n{}", joined
    // by a blank line); empty function or text: none.
    std::function<std::string()> server_instructions;
    // The prompts folder; absent: the installed one.
    std::optional<std::filesystem::path> prompts_folder;
    // How a hub tool becomes an agent tool; empty: the tool bridge (McpToolAdapter under its time-out).
    HubToolFactory hub_tool;
    // The failed history summaries of every conversation run in this environment, and the key of the
    // conversation of this run (the chat thread); without a key a failed summary is not remembered.
    std::shared_ptr<SummaryFailures> summary_failures = std::make_shared<SummaryFailures>();
    std::optional<std::int64_t> conversation_key;
};

// The values of one run that outlive the assembly: the driver reads them while and after the run streams.
struct RunShared {
    core::CancellationToken cancel;
    std::shared_ptr<SharedSources> sources = std::make_shared<SharedSources>();
    std::shared_ptr<TurnSet> turn_set = std::make_shared<TurnSet>();
    // The addresses the user gave in the conversation and the search results gave, for fetches without asking.
    std::shared_ptr<FetchProvenance> provenance = std::make_shared<FetchProvenance>();
    std::shared_ptr<PipelineMetadata> pipeline = std::make_shared<PipelineMetadata>();
    std::shared_ptr<GeneratedMedia> media = std::make_shared<GeneratedMedia>();
    std::shared_ptr<std::atomic<std::uint32_t>> context_size = std::make_shared<std::atomic<std::uint32_t>>(0);
};

// The run's chat stream as the tool-side pieces see it (approval requests, sub-agent tool events).
class StreamToolEventSink final : public ToolEventSink {
public:
    explicit StreamToolEventSink(ChatStreamSender tx) : tx_(std::move(tx)) {}
    bool approval_requested(ApprovalRequestEvent event) override;
    bool tool_started(SubAgentToolStarted event) override;
    bool tool_completed(SubAgentToolCompleted event) override;
    bool tool_failed(SubAgentToolFailed event) override;

private:
    ChatStreamSender tx_;
};

struct AssembledAgent {
    orvane::AgentBuilder builder;
    RunShared shared;
    // History settings, for rebuilding the conversation with the replayed turns.
    std::uint64_t compaction_threshold = 100000;
    std::shared_ptr<orvane::LanguageModel> model;
};

// Steps of the assembly up to (not including) `build`. `earlier` is the conversation without the current turn.
AssembledAgent assemble_agent(const ChatConfig& config, const std::vector<ChatMessage>& earlier,
                              const std::string& model_id, std::shared_ptr<llm::LlmClient> client,
                              std::shared_ptr<const tools::InternalServers> tool_hub, const ChatRunEnvironment& env);

// An empty history with the run's compaction settings (summary by the run's model, threshold, 4 kept; a failed
// summary logged and not attempted again for the conversation until its history has grown), into which the driver
// replays the stored turns.
orvane::History make_run_history(const AssembledAgent& agent, const ChatRunEnvironment& env);

// "minimal", "low", "medium", "high" after trimming and ASCII lower-casing; anything else Medium (with a WARN
// when `warn`).
orvane::ReasoningLevel reasoning_level_from(std::string_view effort, bool warn);

// The names of the tools the earlier assistant turns called ("tool_calls" of their metadata), sorted, once each.
std::vector<std::string> earlier_tool_names(const std::vector<ChatMessage>& earlier);

}  // namespace lumora::chat
