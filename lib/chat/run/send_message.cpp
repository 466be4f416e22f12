#include "chat/run/send_message.h"

#include <malloc.h>

#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/prompts/user_turn.h"
#include "chat/run/run_errors.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/text/white_space.h"
#include "chat/run/run_log.h"
#include "log/logger.h"

namespace lumora::chat {

namespace {


core::Error run_error(ChatRunError code, std::string text) { return core::Error(code, std::move(text)); }

// A failed run: the user's sentence, with the engine's own text kept as the cause for the callers that read it.
core::Error failed_run(const std::string& display) {
    return run_error(ChatRunError::RunFailed, user_error_message(display)).with_cause(core::Error(display));
}

std::optional<core::Json> parsed_metadata(const ChatMessage& message) {
    if (!message.metadata) return std::nullopt;
    auto parsed = core::json::parse_value(*message.metadata);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

std::string text_member(const core::Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What the event loop collects while the run streams.
class RunCollector {
public:
    RunCollector(ChatStreamSender tx, const core::Clock& clock, std::shared_ptr<PipelineMetadata> pipeline)
        : tx_(std::move(tx)), clock_(clock), pipeline_(std::move(pipeline)) {}

    void on_chunk(const orvane::AgentChunk& chunk) {
        std::visit([&](const auto& c) { handle(c); }, chunk);
    }

    // Once per run, for a user cancel.
    void cancelled() {
        cancelled_ = true;
        if (cancel_sent_) return;
        log::warn(chat_run_module, "run cancelled by caller");
        send(stream_event::RunCancelled{});
        cancel_sent_ = true;
    }

    ChatResponse response(const RunShared& shared) {
        ChatResponse out;
        out.citations = shared.sources->snapshot();
        auto cleaned = clean_answer(segments_, out.citations.size());
        out.message = std::move(cleaned.message);
        out.text_segments = std::move(cleaned.segments);
        out.tools_called = history_.size();
        out.tool_history = std::move(history_);
        if (stop_reason_) out.token_usage = token_usage_from(usage_);
        {
            std::lock_guard lock(shared.media->mutex);
            out.generated_images = shared.media->images;
            out.generated_videos = shared.media->videos;
        }
        if (const auto context_size = shared.context_size->load(); context_size != 0)
            out.context_size_tokens = context_size;
        out.finish_reason = cancelled_ ? std::optional<std::string>("cancelled") : finish_reason_text(stop_reason_);
        return out;
    }

private:
    struct Started {
        std::string name;
        std::uint64_t step = 0;
        core::SteadyTime start;
    };

    template <class E>
    void send(E event) {
        (void)tx_.try_send(ChatStreamEvent(std::move(event)));  // a gone receiver is ignored
    }

    void ensure_segment(std::uint64_t step) {
        if (segments_.size() <= step) segments_.resize(step + 1);
    }

    void handle(const orvane::chunk::TextDelta& c) {
        ensure_segment(step_);
        segments_[step_] += c.text;
        if (!c.text.empty()) send(stream_event::TextDelta{c.text});
    }
    void handle(const orvane::chunk::ReasoningDelta& c) {
        if (!c.text.empty()) send(stream_event::ReasoningDelta{c.text});
    }
    void handle(const orvane::chunk::StepStarted& c) {
        step_ = c.iteration;
        ensure_segment(step_);
        send(stream_event::StepStarted{c.iteration});
    }
    void handle(const orvane::chunk::ToolCallFinished& c) {
        auto arguments = core::json::write_sorted(c.arguments);
        started_[c.call_id] = Started{c.name, step_, clock_.steady_now()};
        pending_[c.call_id] = {c.name, arguments};
        send(stream_event::ToolStarted{c.call_id, c.name, std::move(arguments), step_, std::nullopt});
    }
    void handle(const orvane::chunk::ToolResult& c) {
        std::string name = "unknown";
        std::uint64_t step = step_;
        std::optional<std::uint64_t> elapsed;
        if (auto it = started_.find(c.call_id); it != started_.end()) {
            name = it->second.name;
            step = it->second.step;
            elapsed = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now() - it->second.start).count());
            started_.erase(it);
        }
        auto text = orvane::join_tool_result_text(c.output.content);
        if (c.output.is_error) {
            send(stream_event::ToolFailed{name, text, elapsed, step, std::nullopt});
        } else {
            std::optional<core::Json> preview;
            if (auto parsed = core::json::parse_value(text)) preview = std::move(*parsed);
            std::optional<core::Json> metadata;
            {
                std::lock_guard lock(pipeline_->mutex);
                if (auto it = pipeline_->by_call.find(c.call_id); it != pipeline_->by_call.end()) {
                    metadata = std::move(it->second);
                    pipeline_->by_call.erase(it);
                }
            }
            send(stream_event::ToolCompleted{std::nullopt, name, text, std::move(preview), std::move(metadata), elapsed,
                                             step, std::nullopt});
        }
        if (auto it = pending_.find(c.call_id); it != pending_.end()) {
            history_.push_back(ToolCallRecord{c.call_id, std::move(it->second.first), std::move(it->second.second),
                                              std::move(text), c.output.is_error});
            pending_.erase(it);
        }
    }
    void handle(const orvane::chunk::RunFinished& c) {
        if (c.stop_reason.kind == orvane::StopReason::Kind::Aborted) {
            if (c.stop_reason.is_user_cancel()) cancelled();
            else log::warn(chat_run_module, fmt::format("run aborted: {}", c.stop_reason.detail));
        }
        stop_reason_ = c.stop_reason;
        usage_ = c.usage;
    }
    template <class Other>
    void handle(const Other&) {}

    ChatStreamSender tx_;
    const core::Clock& clock_;
    std::shared_ptr<PipelineMetadata> pipeline_;
    std::uint64_t step_ = 0;
    std::vector<std::string> segments_;
    std::unordered_map<std::string, Started> started_;
    std::unordered_map<std::string, std::pair<std::string, std::string>> pending_;
    std::vector<ToolCallRecord> history_;
    std::optional<orvane::StopReason> stop_reason_;
    orvane::RunUsage usage_;
    bool cancelled_ = false;
    bool cancel_sent_ = false;
};

}  // namespace

std::vector<orvane::Message> replay_message(const ChatMessage& message) {
    switch (message.role) {
    case Role::System:
    case Role::Tool: return {};  // system notes reach the prompt through the prompt assembly
    case Role::User: {
        const auto metadata = parsed_metadata(message);
        const auto attachments = metadata ? metadata->find("attachments") : core::Json::const_iterator{};
        const core::Json none;
        return {orvane::Message(
            stored_user_turn(message.content, metadata && attachments != metadata->end() ? *attachments : none))};
    }
    case Role::Assistant: break;
    }
    if (const auto metadata = parsed_metadata(message)) {
        const auto calls = metadata->find("tool_calls");
        const bool has_calls = calls != metadata->end() && calls->is_array() && !calls->empty();
        // The mark a failed turn leaves when nothing had streamed says nothing the model should read.
        if (!has_calls && text_member(*metadata, "status") == "error" && core::trim(message.content).empty())
            return {};
        if (has_calls) {
            orvane::AssistantMessage assistant;
            orvane::UserMessage results;
            if (!message.content.empty()) assistant.blocks.push_back(orvane::AssistantText{message.content});
            for (const auto& call : *calls) {
                if (!call.is_object()) continue;
                auto id = text_member(call, "id");
                auto name = text_member(call, "name");
                if (id.empty() || name.empty()) continue;
                const auto arguments_text = text_member(call, "arguments");
                auto parsed = core::json::parse_value(arguments_text);
                core::Json arguments = parsed ? std::move(*parsed) : core::Json(arguments_text);
                assistant.blocks.push_back(orvane::ToolCall{id, std::move(name), std::move(arguments)});
                results.blocks.push_back(
                    orvane::ToolResult{std::move(id), {orvane::TextPart{text_member(call, "result")}}, false});
            }
            if (!results.blocks.empty()) return {orvane::Message(std::move(assistant)), orvane::Message(std::move(results))};
        }
    }
    return {orvane::Message(orvane::AssistantMessage{{orvane::AssistantText{message.content}}})};
}

core::Result<ChatResponse> send_message(ChatConfig config, std::vector<ChatMessage> messages, std::string model_id,
                                        std::shared_ptr<llm::LlmClient> client,
                                        std::shared_ptr<const tools::InternalServers> tool_hub,
                                        const ChatRunEnvironment& env) {
    // Declared first, so it runs after every other local of the turn is gone: a turn rebuilds and encodes the whole
    // thread on worker threads, and the allocator would keep each worker's peak long after it is freed, so that a
    // long session grows by what its longest turns once needed. That memory goes back when the turn is over.
    struct ReturnFreedMemory {
        ~ReturnFreedMemory() { ::malloc_trim(0); }
    } const return_freed_memory;
    log::info(chat_run_module, fmt::format("send_message: model_id={}, history_len={}", model_id, messages.size()));
    if (messages.empty()) return core::fail(run_error(ChatRunError::EmptyMessageList, "empty message list"));
    if (messages.back().role != Role::User)
        return core::fail(run_error(
            ChatRunError::LastNotUser,
            fmt::format("chat_orvane expects the last message to be the current user turn, got {}",
                        role_name(messages.back().role))));
    if (!config.stream_tx)
        return core::fail(run_error(ChatRunError::NoStreamSender, "ChatConfig.stream_tx is required for chat_orvane"));

    ChatMessage current = std::move(messages.back());
    messages.pop_back();
    const std::vector<ChatMessage>& earlier = messages;

    auto assembled = assemble_agent(config, earlier, model_id, std::move(client), std::move(tool_hub), env);
    assembled.shared.provenance->add_user_text(current.content);
    const auto cancel = assembled.shared.cancel;

    auto built = assembled.builder.build();
    if (!built) return core::fail(run_error(ChatRunError::BuildFailed, fmt::format("orvane builder failed: {}", built.error().message())));

    // The built conversation with the stored turns replayed into its history.
    auto history = make_run_history(assembled, env);
    for (const auto& message : earlier)
        for (auto& replayed : replay_message(message)) history.push(std::move(replayed), false);
    orvane::Conversation conversation(assembled.model, std::move(history), built->registry(), built->middlewares(),
                                      env.runtime);

    auto turn = current_user_turn(std::move(current.content), current.attachments);

    orvane::SendOptions options;
    options.max_iterations = 20;
    options.cancel = cancel;
    auto stream = conversation.send(orvane::Message(std::move(turn)), std::move(options));
    if (!stream) {
        log::error(chat_run_module, fmt::format("run failed: {}", stream.error().display()));
        return core::fail(failed_run(stream.error().display()));
    }

    RunCollector collector(*config.stream_tx, *env.runtime.clock, assembled.shared.pipeline);
    for (;;) {
        if (cancel.is_cancelled()) {
            collector.cancelled();
            break;
        }
        auto item = (*stream)->next(cancel);
        if (!item) {  // the run stream's own failure (a cancelled wait)
            if (cancel.is_cancelled()) continue;
            log::error(chat_run_module, fmt::format("run failed: {}", item.error().message()));
            return core::fail(failed_run(item.error().message()));
        }
        if (!item->has_value()) break;
        if (const auto* error = std::get_if<orvane::AgentError>(&**item)) {
            const auto display = error->display();
            log::error(chat_run_module, fmt::format("stream error: {}", display));
            return core::fail(failed_run(display));
        }
        collector.on_chunk(std::get<orvane::AgentChunk>(**item));
    }
    stream->reset();  // drops the run (and its running tool calls) before the result is read

    return collector.response(assembled.shared);
}

}  // namespace lumora::chat
