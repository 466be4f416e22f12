// The inputs of one chat run: its configuration (`ChatConfig`: tool policy, sampling, tracing, the event stream,
// cancellation and the shared services of the run), the conversation handed to it (`ChatMessage` with its `Role`),
// and the events the run sends to its caller's event pump (`ChatStreamEvent`) over an unbounded channel.
// The `chat_config_with_…` and `apply_generation_config` operations take a configuration by value and return it.
//
// Thread-safety: a ChatConfig is owned by one run (never shared); the stream sender may be copied to any thread
// and sending never waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chat/tooling/citations.h"
#include "chat/tooling/telemetry_middleware.h"
#include "config/tool_permissions_config.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/channel.h"
#include "core/json/json_value.h"

namespace lumora::store {
struct ChatMessageRow;
}

namespace lumora::chat {

class ApprovalRegistry;

enum class Role { System, User, Assistant, Tool };
// "System", "User", "Assistant", "Tool".
std::string_view role_name(Role role);

struct ChatMessage {
    std::string content;
    std::vector<std::string> attachments;  // file paths the user attached; empty for stored messages
    std::optional<std::string> metadata;   // the stored metadata JSON text
    Role role = Role::User;
};

namespace stream_event {
struct TextDelta {
    std::string text;
};
struct ReasoningDelta {
    std::string text;
};
struct StepStarted {
    std::uint64_t iteration = 0;
};
struct ToolStarted {
    std::string id;
    std::string name;
    std::optional<std::string> arguments;  // compact JSON text; absent when it cannot be written
    std::uint64_t iteration = 0;
    std::optional<std::string> sub_agent;
};
struct ToolCompleted {
    std::optional<std::uint64_t> result_count;  // no producer sets it
    std::string name;
    std::optional<std::string> result_text;
    std::optional<core::Json> result_preview;  // the result parsed as JSON, when it parses
    std::optional<core::Json> pipeline_metadata;
    std::optional<std::uint64_t> elapsed_ms;
    std::uint64_t iteration = 0;
    std::optional<std::string> sub_agent;
};
struct ToolFailed {
    std::string name;
    std::optional<std::string> error;
    std::optional<std::uint64_t> elapsed_ms;
    std::uint64_t iteration = 0;
    std::optional<std::string> sub_agent;
};
struct ToolProgress {
    std::string name;
    std::string message;
    core::Json stage;
};
struct ApprovalRequested {
    std::string approval_id;
    std::string tool_name;
    std::optional<std::string> arguments;
    std::uint64_t iteration = 0;
};
struct RunCancelled {};
// The model service asked to wait before the next attempt (a 429's Retry-After): the page shows the wait.
struct ModelWaiting {
    std::uint64_t seconds = 0;
};
}  // namespace stream_event

// What a run sends to its caller's event pump, in declaration order of the window events they become.
using ChatStreamEvent =
    std::variant<stream_event::TextDelta, stream_event::ReasoningDelta, stream_event::StepStarted,
                 stream_event::ToolStarted, stream_event::ToolCompleted, stream_event::ToolFailed,
                 stream_event::ToolProgress, stream_event::ApprovalRequested, stream_event::RunCancelled,
                 stream_event::ModelWaiting>;

// The window event an event becomes: "chat-stream-chunk", … ; empty for RunCancelled (not forwarded).
std::string_view window_event_name(const ChatStreamEvent& event);

using ChatStreamSender = core::Sender<ChatStreamEvent>;
using ChatStreamReceiver = core::Receiver<ChatStreamEvent>;
// A new unbounded queue with any number of senders and one receiver; the receiver sees the end once every
// sender is gone.
core::Channel<ChatStreamEvent> chat_stream_channel();

struct ChatConfig {
    std::optional<std::uint64_t> max_tokens;
    std::vector<std::string> blocked_tools;
    std::vector<std::string> confirm_tools;
    std::uint64_t max_tool_calls = 20;  // 0 or the largest value: no cap
    std::uint64_t tool_timeout_secs = 30;
    std::optional<std::string> extra_instructions;
    std::optional<std::string> style_instructions;
    std::optional<std::string> system_prompt_override;
    std::uint8_t context_mode = 0;
    std::optional<SourceRegistry> source_registry;  // sources known before the run (the pinned context)
    std::optional<std::string> reasoning_effort;
    std::optional<std::filesystem::path> trace_dir;
    std::optional<std::uint32_t> context_window;
    std::optional<float> top_p;
    std::optional<std::uint32_t> top_k;
    std::optional<float> repeat_penalty;  // only logged
    std::optional<ChatStreamSender> stream_tx;
    std::optional<core::CancellationToken> cancel;
    SourceLookup source_lookup;    // empty: no lookup of indexed files
    TelemetrySink telemetry_sink;  // empty: no telemetry middleware
    std::shared_ptr<ApprovalRegistry> approvals;
    float temperature = 0.7f;
    bool scheduled = false;
    bool tracing = false;
    bool sub_agents_enabled = true;
    // External tool servers whose tools the user lets run without asking.
    std::vector<std::string> allowed_servers;
};

// Temperature (default 0.7, clamped 0..2), max_tokens, top_p (clamped 0..1), top_k (low 32 bits),
// reasoning_effort, repeat_penalty (clamped 0..2) and context_window from the optional settings object; a key of
// another JSON type is ignored. Without "context_window" the fallback (the model's context window) is used.
ChatConfig apply_generation_config(ChatConfig config, const std::optional<core::Json>& settings,
                                   std::optional<std::uint32_t> fallback_context_window);

// The blocked and confirm lists from the permissions: the file-edit tools (the ten editing tools and the three
// create tools, which can overwrite any file too), then `shell_exec`. When either list is non-empty, the whole tool
// policy is replaced (cap 20, time-out 30 s). `sub_agents_enabled` = !block_sub_agents.
ChatConfig chat_config_with_tool_permissions(ChatConfig config, const lumora::config::ToolPermissionsConfig& permissions);

// The tools the file-edit permission covers, in list order.
std::span<const std::string_view> file_edit_permission_tools();

// When `enabled`: tracing on, traces under `app_data_dir` (left unchanged when the folder is unknown).
ChatConfig chat_config_with_trace_dir(ChatConfig config, bool enabled,
                                      const core::Result<std::filesystem::path>& app_data_dir);
ChatConfig chat_config_with_stream_tx(ChatConfig config, ChatStreamSender sender);
ChatConfig chat_config_with_cancel_token(ChatConfig config, core::CancellationToken token);

// Stored rows to messages: "user"/"assistant"/"system"/"tool" (any other text, "System" included, is User);
// content and metadata moved over, no attachments.
std::vector<ChatMessage> history_to_chat_messages(std::vector<store::ChatMessageRow> rows);
ChatMessage chat_message_user(std::string text);
void push_chat_message(std::vector<ChatMessage>& messages, ChatMessage message);

}  // namespace lumora::chat
