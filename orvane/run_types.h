// The vocabulary of an agent-loop run: the model interface the engine drives (LanguageModel, ModelRequest,
// ModelStream, ModelError), the items of a run stream (AgentChunk), why a turn or run ended (StopReason), token
// counts (RunUsage), the errors of a run (AgentError, CompactionError) and the per-run settings (RunOptions).
//
// Thread-safety: all records are plain values. A LanguageModel may be called from several runs at once; each
// ModelStream belongs to one consumer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "orvane/message.h"
#include "orvane/uuid.h"

namespace orvane {

class Middleware;

// Why a model turn or a run ended.
struct StopReason {
    enum class Kind { EndTurn, ToolUse, MaxTokens, StopSequence, Aborted, Other, MaxIterations };
    // For `Aborted`: who stopped the run, so a failure is never mistaken for a user cancel.
    enum class AbortCause { None, UserCancel, Deadline, Middleware };

    Kind kind = Kind::EndTurn;
    std::string detail;  // Aborted, Other
    AbortCause cause = AbortCause::None;

    static StopReason end_turn() { return {}; }
    static StopReason tool_use() { return {Kind::ToolUse, {}, AbortCause::None}; }
    static StopReason max_tokens() { return {Kind::MaxTokens, {}, AbortCause::None}; }
    static StopReason stop_sequence() { return {Kind::StopSequence, {}, AbortCause::None}; }
    static StopReason other(std::string detail) { return {Kind::Other, std::move(detail), AbortCause::None}; }
    static StopReason aborted(std::string detail, AbortCause cause) { return {Kind::Aborted, std::move(detail), cause}; }
    // The run reached its step cap: the answer so far is kept.
    static StopReason max_iterations() { return {Kind::MaxIterations, {}, AbortCause::None}; }

    bool is_user_cancel() const { return kind == Kind::Aborted && cause == AbortCause::UserCancel; }
    // "end_turn", "tool_use", "max_tokens", "stop_sequence", "aborted", "other", "max_iterations".
    const char* text() const;
    bool has_detail() const { return kind == Kind::Aborted || kind == Kind::Other; }

    friend bool operator==(const StopReason&, const StopReason&) = default;
};

// Token counters; a run's usage is the field-by-field sum of its turns' usage.
struct RunUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::uint32_t cached_input_tokens = 0;
    std::uint32_t cache_creation_input_tokens = 0;
    std::uint32_t cache_creation_5m_tokens = 0;
    std::uint32_t cache_creation_1h_tokens = 0;
    std::uint32_t reasoning_tokens = 0;

    RunUsage& operator+=(const RunUsage& other);
    friend bool operator==(const RunUsage&, const RunUsage&) = default;
};

namespace chunk {
struct TextDelta {
    std::string text;
};
struct ToolCallStarted {
    std::string call_id;
    std::string name;
};
struct ToolCallArgsDelta {
    std::string call_id;
    std::string delta;
};
struct ToolCallFinished {
    std::string call_id;
    std::string name;
    core::Json arguments;
};
struct ReasoningDelta {
    std::string text;
};
struct ReasoningFinished {
    std::optional<std::string> signature;
};
struct RedactedReasoning {
    std::string data;
};
struct TurnFinished {
    StopReason stop_reason;
    std::optional<std::string> service_tier;
    RunUsage usage;
};
struct RunStarted {
    RunId run_id;
};
struct StepStarted {
    RunId run_id;
    StepId step_id;
    std::uint64_t iteration = 0;
};
struct StepFinished {
    std::shared_ptr<const std::vector<Message>> new_messages;
    RunId run_id;
    StepId step_id;
    std::uint64_t iteration = 0;
};
struct ToolResult {
    std::string call_id;
    ToolOutput output;
    RunId run_id;
    StepId step_id;
};
struct RunFinished {
    StopReason stop_reason;
    std::vector<Message> new_messages;
    RunId run_id;
    RunUsage usage;
};
struct HistoryCompacted {
    const char* strategy = "";
    RunId run_id;
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};
}  // namespace chunk

// One item of a run stream (the first eight kinds come from the model).
using AgentChunk =
    std::variant<chunk::TextDelta, chunk::ToolCallStarted, chunk::ToolCallArgsDelta, chunk::ToolCallFinished,
                 chunk::ReasoningDelta, chunk::ReasoningFinished, chunk::RedactedReasoning, chunk::TurnFinished,
                 chunk::RunStarted, chunk::StepStarted, chunk::StepFinished, chunk::ToolResult, chunk::RunFinished,
                 chunk::HistoryCompacted>;

// Failure of a model call: Transient (worth repeating, perhaps after `retry_after`) or Permanent.
struct ModelError {
    enum class Kind { Transient, Permanent };
    Kind kind = Kind::Permanent;
    std::optional<std::chrono::nanoseconds> retry_after;
    core::Error source;

    static ModelError transient(core::Error source, std::optional<std::chrono::nanoseconds> retry_after = {}) {
        return {Kind::Transient, retry_after, std::move(source)};
    }
    static ModelError permanent(core::Error source) { return {Kind::Permanent, {}, std::move(source)}; }
    bool is_transient() const { return kind == Kind::Transient; }
    // The display text of `source`.
    const std::string& display() const { return source.message(); }
};

// Failure of a history compaction.
enum class CompactionError {
    NotEnoughHistory,     // "Not enough history to compact"
    SummarizationFailed,  // "Summarization failed: {}"
};
core::Error make_error(CompactionError code, std::string_view detail = {});

// Error of a run: the last item of a failed run stream.
struct AgentError {
    enum class Kind { Model, Tool, Context, MaxIterationsExceeded };
    Kind kind = Kind::Model;
    std::optional<ModelError> model;  // Model
    core::Error inner;                // Tool (a ToolError), Context (a CompactionError)
    std::uint64_t count = 0;          // MaxIterationsExceeded

    static AgentError from_model(ModelError error) { return {Kind::Model, std::move(error), {}, 0}; }
    static AgentError from_tool(core::Error error) { return {Kind::Tool, {}, std::move(error), 0}; }
    static AgentError from_context(core::Error error) { return {Kind::Context, {}, std::move(error), 0}; }
    static AgentError max_iterations_exceeded(std::uint64_t n) { return {Kind::MaxIterationsExceeded, {}, {}, n}; }

    // "model error: {}", "tool error: {}", "context error: {}", "agent loop exceeded max iterations ({})".
    std::string display() const;
    // The variant name around the payload, for logs: `Model(Transient { ... })`.
    std::string debug() const;
};

enum class ReasoningLevel { Minimal, Low, Medium, High };
// A reasoning level or a thinking budget in tokens.
using ReasoningEffort = std::variant<ReasoningLevel, std::uint32_t>;

// "auto", "none", "required" or a named tool.
struct ToolChoice {
    enum class Kind { Auto, None, Required, Named };
    Kind kind = Kind::Auto;
    std::string name;
    friend bool operator==(const ToolChoice&, const ToolChoice&) = default;
};

// One model request, built per step.
struct ModelRequest {
    std::optional<SystemContent> system;
    std::vector<Message> messages;
    std::vector<std::string> stop_sequences;
    std::optional<std::vector<ToolSpec>> tools;
    std::optional<ToolChoice> tool_choice;
    std::optional<float> temperature;
    std::optional<float> top_p;
    std::optional<std::uint32_t> top_k;
    std::optional<ReasoningEffort> reasoning;
    std::optional<core::Json> extra;
    std::uint32_t max_tokens = 4096;
    std::optional<bool> extra_flag;

    static ModelRequest make(std::vector<Message> messages, std::uint32_t max_tokens) {
        ModelRequest r;
        r.messages = std::move(messages);
        r.max_tokens = max_tokens;
        return r;
    }
};

// The model's answer, pulled item by item like a core::Stream: a chunk, the end (nullopt), or the error that ends
// the answer. `next` wakes when `token` is cancelled (answering an error). Dropping the stream aborts the answer.
class ModelStream {
public:
    virtual ~ModelStream() = default;
    virtual std::expected<std::optional<AgentChunk>, ModelError> next(const core::CancellationToken& token) = 0;
};

// The model interface the engine drives. `stream` opens one answer; it gives up when `token` is cancelled.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    virtual std::expected<std::unique_ptr<ModelStream>, ModelError> stream(ModelRequest request,
                                                                          const core::CancellationToken& token) = 0;
};

// Per-run settings.
struct RunOptions {
    std::optional<SystemContent> system;
    std::vector<std::shared_ptr<Middleware>> middlewares;
    std::optional<std::chrono::nanoseconds> timeout;  // measured from the run's first wait
    std::uint64_t max_iterations = 10;
    std::optional<core::CancellationToken> cancel;
    std::uint32_t max_tokens = 4096;
    std::optional<RunId> run_id;
};

}  // namespace orvane
