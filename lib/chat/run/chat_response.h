// The result of a chat run (`ChatResponse`) and the last stage that builds it: the answer text assembled from the
// per-step text segments, a model-written reference list dropped, citation markers checked against the run's
// numbered sources, the finish reason and the token counts.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/tooling/citations.h"
#include "core/json/json_value.h"
#include "orvane/run_types.h"

namespace lumora::chat {

struct ToolCallRecord {
    std::string id;
    std::string name;
    std::string arguments;  // JSON text; empty when it could not be written
    std::string result;     // text parts joined with "\n"
    bool is_error = false;  // refused, rejected or failed: `result` is why
};

struct TokenUsage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t total_tokens = 0;
    std::optional<std::uint32_t> reasoning_tokens;
    std::optional<std::uint32_t> cached_input_tokens;
};

struct ChatResponse {
    std::string message;
    std::vector<Citation> citations;
    std::uint64_t tools_called = 0;
    std::vector<std::string> generated_images;
    std::vector<std::string> generated_videos;
    std::optional<std::string> reasoning_content;
    std::optional<TokenUsage> token_usage;
    std::optional<std::uint32_t> context_size_tokens;
    std::vector<ToolCallRecord> tool_history;
    std::vector<std::string> text_segments;
    std::optional<std::string> finish_reason;
};

// The response as JSON, keys in declaration order, absent optionals left out.
core::Json chat_response_json(const ChatResponse& response);
core::Json token_usage_json(const TokenUsage& usage);
core::Json citation_json(const Citation& citation);
core::Json tool_call_record_json(const ToolCallRecord& record);

// "stop", "tool_calls", "length", "stop" for the four normal ends; "cancelled" for a user cancel; a run stopped by
// a guard keeps its own reason: "aborted" (loop detection, tool-call cap, middleware), "deadline" (run time-out),
// "max_iterations" (step cap); Other gives `other("detail")` lower-cased. Absent without a stop reason.
std::optional<std::string> finish_reason_text(const std::optional<orvane::StopReason>& reason);

// Present when input or output tokens are not 0.
std::optional<TokenUsage> token_usage_from(const orvane::RunUsage& usage);

// The segment without a trailing reference list (a "Fuentes:"-style heading in the last third, followed by
// "[n]" or "n. " lines), or unchanged.
std::string remove_reference_list(std::string_view segment);
// Drops every "[n]" marker whose n is not within 1..registry_len, unless "(" follows it.
std::string filter_citation_markers(std::string_view text, std::size_t registry_len);

struct CleanedAnswer {
    std::string message;
    std::vector<std::string> segments;  // empty when the message is empty
};
// Cleans each segment, joins them, and logs the marker counts (and a WARN when every marker was dropped).
CleanedAnswer clean_answer(const std::vector<std::string>& raw_segments, std::size_t registry_len);

}  // namespace lumora::chat
