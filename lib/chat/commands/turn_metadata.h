// The JSON documents of a chat turn: the metadata stored with the user's message and with the assistant's answer
// (success and error forms), and the payloads of the turn's final window event. All are value trees written with
// the keys of every object in ascending byte order.
//
// Tool-call entries carry, besides the keys the stored form always had, the call's "elapsed_ms", "result_text" and
// "error_message" when the streamed completion record has them, so a reloaded answer still shows durations, result
// texts and failures.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/run/chat_response.h"
#include "chat/tooling/citations.h"
#include "core/json/json_value.h"

namespace lumora::chat {

// {"name","path","type"} of one attached path ("image" for png/jpg/jpeg/gif/webp in any case, else "document").
core::Json attachment_entry(const std::string& path);

// The user's metadata text, or nullopt when there are no attachments and no context items.
std::optional<std::string> user_turn_metadata(const std::vector<std::string>& attached_files,
                                              const std::vector<core::Json>& context_items);

// The key the user's message carries in its metadata while its turn runs: set when the question is stored, taken
// off again when the turn ends by any path. A question still carrying it at the next start was cut off by the
// program's end (mark_interrupted_turns); one a stop left without an answer does not carry it.
inline constexpr std::string_view kTurnRunningKey = "turn_running";
// `metadata` (the user's metadata text, or none) with the running key set.
std::string running_turn_metadata(const std::optional<std::string>& metadata);

// The sentence under a failed answer, the same in the window and the export: the Spanish sentence the turn was told
// as it is, without the model service's own words after "Error al procesar la respuesta del modelo:" (they went to
// the toast and the log); a text that is not Spanish, or none, as the general `kFailedTurnText`.
inline constexpr std::string_view kFailedTurnText = "No se pudo completar la respuesta.";
std::string failed_turn_sentence(std::string_view error);

// A citation with its thirteen keys (absent optionals as null, no score).
core::Json numbered_source_entry(const Citation& citation);

// Success form: one entry per executed call, the k-th call of a tool paired with the tool's k-th completion record.
std::vector<core::Json> success_tool_entries(const std::vector<ToolCallRecord>& history,
                                             const std::vector<core::Json>& completions);
// Error form: one entry per start record paired by name and iteration, then the unmatched completion records.
std::vector<core::Json> error_tool_entries(const std::vector<core::Json>& starts,
                                           const std::vector<core::Json>& completions);

// The five-key usage object (unknown counts as null) and the payload form (unknown counts left out).
core::Json stored_token_usage(const TokenUsage& usage);
core::Json payload_token_usage(const TokenUsage& usage);

struct AnswerDocuments {
    core::Json metadata;  // AssistantTurnMetadata, success form
    core::Json payload;   // ChatCompletePayload
};
// Both documents of an answer. `content` is the stored answer (media tags included).
AnswerDocuments answer_documents(const ChatResponse& response, const std::string& content,
                                 const std::vector<core::Json>& tool_entries, const std::vector<core::Json>& parts,
                                 std::uint64_t elapsed_ms, std::int64_t thread_id);

// AssistantTurnMetadata, error form; `error` is the sentence the user was told (under "error", left out when empty).
core::Json error_answer_metadata(const std::vector<core::Json>& parts, const std::string& reasoning,
                                 const std::vector<core::Json>& tool_entries, const std::string& error = {});

// {"finish_reason":"cancelled","fullContent":"","status":"cancelled","threadId":…}
core::Json short_cancelled_payload(std::int64_t thread_id);

}  // namespace lumora::chat
