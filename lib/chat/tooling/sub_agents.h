// Sub-agents: the two profiles a chat run offers as the tools `delegate_researcher` and `delegate_analyst`
// (prompt file, allowed tools, limits), and the two middlewares every sub-agent's chain carries:
//  - SubAgentMiddleware reports the sub-agent's own tool calls on the chat stream, labelled with its name
//    (a start when a call is about to run, then its completion or failure with the elapsed time);
//  - SubAgentLogger logs how each sub-agent run ended.
// `sub_agent_chain` puts a sub-agent's middlewares in order. SubAgentMiddleware stands after every middleware that
// can refuse a call (the confirmation gate, the loop detector), so a start is announced only for calls that
// really run; a refused call is reported as failed without a start.
//
// Thread-safety: the start map is guarded by a mutex held briefly; the stream and the log are called outside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chat/tooling/chat_events.h"
#include "core/concurrency/clock.h"
#include "orvane/middleware.h"
#include "tools/tool_log.h"

namespace lumora::chat {

struct SubAgentProfile {
    std::string_view name;
    std::string_view description;
    std::string_view prompt_file;  // relative to the prompts folder
    std::span<const std::string_view> tools;
    std::uint64_t max_iterations;
    std::chrono::seconds timeout;
};

// `delegate_researcher`, then `delegate_analyst`.
std::span<const SubAgentProfile> sub_agent_profiles();

class SubAgentMiddleware final : public orvane::Middleware {
public:
    SubAgentMiddleware(std::string agent_name, std::shared_ptr<ToolEventSink> stream,
                       const core::Clock& clock = core::system_clock())
        : agent_name_(std::move(agent_name)), stream_(std::move(stream)), clock_(&clock) {}

    orvane::ToolDecision before_tool_call(const orvane::RunId&, const orvane::StepId&, std::string_view name,
                                          const core::Json& arguments) override;
    void after_tool_call(const orvane::RunId&, const orvane::StepId&, std::string_view name, const core::Json&,
                         const orvane::ToolOutput& output) override;

private:
    const std::string agent_name_;
    const std::shared_ptr<ToolEventSink> stream_;
    const core::Clock* clock_;
    std::mutex mutex_;
    std::map<std::string, std::deque<std::pair<std::string, core::SteadyTime>>, std::less<>> starts_;
};

class SubAgentLogger final : public orvane::Middleware {
public:
    explicit SubAgentLogger(std::string agent_name, tools::ToolLog log = tools::session_tool_log())
        : agent_name_(std::move(agent_name)), log_(std::move(log)) {}

    void on_run_finish(const orvane::RunId&, const orvane::StopReason& reason, const orvane::RunUsage& usage,
                       std::span<const orvane::Message>) override;
    void on_run_error(const orvane::RunId&, const orvane::AgentError& error) override;

private:
    const std::string agent_name_;
    const tools::ToolLog log_;
};

// The middlewares of one sub-agent; absent ones are left out.
struct SubAgentChain {
    std::shared_ptr<orvane::Middleware> source_registry;
    std::shared_ptr<orvane::Middleware> search_results;  // records the addresses its searches give
    std::shared_ptr<orvane::Middleware> confirmation_gate;
    std::shared_ptr<orvane::Middleware> anti_loop;
    std::shared_ptr<orvane::Middleware> sub_agent;  // SubAgentMiddleware, when the run has a chat stream
    std::shared_ptr<orvane::Middleware> logger;
    std::shared_ptr<orvane::Middleware> tracer;
};

// Source registry, search-result recorder, confirmation gate, loop detector, SubAgentMiddleware, logger, tracer, and the bound on tool
// results (always).
std::vector<std::shared_ptr<orvane::Middleware>> sub_agent_chain(SubAgentChain chain);

}  // namespace lumora::chat
