#include "orvane/run_types.h"

#include <fmt/format.h>

#include "core/text/debug_quote.h"

namespace orvane {

const char* StopReason::text() const {
    switch (kind) {
        case Kind::EndTurn: return "end_turn";
        case Kind::ToolUse: return "tool_use";
        case Kind::MaxTokens: return "max_tokens";
        case Kind::StopSequence: return "stop_sequence";
        case Kind::Aborted: return "aborted";
        case Kind::Other: return "other";
        case Kind::MaxIterations: return "max_iterations";
    }
    return "other";
}

RunUsage& RunUsage::operator+=(const RunUsage& o) {
    // Plain 32-bit sums, as the counters are defined.
    input_tokens += o.input_tokens;
    output_tokens += o.output_tokens;
    cached_input_tokens += o.cached_input_tokens;
    cache_creation_input_tokens += o.cache_creation_input_tokens;
    cache_creation_5m_tokens += o.cache_creation_5m_tokens;
    cache_creation_1h_tokens += o.cache_creation_1h_tokens;
    reasoning_tokens += o.reasoning_tokens;
    return *this;
}

core::Error make_error(CompactionError code, std::string_view detail) {
    if (code == CompactionError::NotEnoughHistory) return core::Error(code, "Not enough history to compact");
    return core::Error(code, fmt::format("Summarization failed: {}", detail));
}

std::string AgentError::display() const {
    switch (kind) {
        case Kind::Model: return "model error: " + (model ? model->display() : std::string());
        case Kind::Tool: return "tool error: " + inner.message();
        case Kind::Context: return "context error: " + inner.message();
        case Kind::MaxIterationsExceeded: return fmt::format("agent loop exceeded max iterations ({})", count);
    }
    return {};
}

std::string AgentError::debug() const {
    switch (kind) {
        case Kind::Model:
            if (!model) return "Model";
            return fmt::format("Model({} {{ source: {} }})", model->is_transient() ? "Transient" : "Permanent",
                               core::debug_quote(model->display()));
        case Kind::Tool: return fmt::format("Tool({})", core::debug_quote(inner.message()));
        case Kind::Context: return fmt::format("Context({})", core::debug_quote(inner.message()));
        case Kind::MaxIterationsExceeded: return fmt::format("MaxIterationsExceeded({})", count);
    }
    return {};
}

}  // namespace orvane
