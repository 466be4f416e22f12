// One chat turn (`send_chat`): checks the message and that the thread exists, registers the turn's cancellation
// token (refusing a second turn on a thread that has one running), tells the window it is preparing, turns the
// stored thread and the pinned context into the run's messages, starts the event pump, stores the user's message,
// runs the agent (send_message), waits until every streamed event has reached the window, stores the answer with
// its metadata document, emits "chat-stream-complete" (or "chat-stream-cancelled") and returns the ChatResponse.
// A failed or cancelled run keeps whatever part of the answer had streamed (text, tool calls, reasoning); a failed
// one answers a Spanish sentence. The question carries the running mark (kTurnRunningKey) while the turn runs.
//
// Thread-safety: each turn owns its state; turns of different threads may run at once, one turn per thread. The
// surroundings are reached through ChatTurnEnvironment, whose callbacks take their own locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/commands/chat_cancellation.h"
#include "chat/run/send_message.h"
#include "chat/tooling/telemetry_middleware.h"
#include "config/tool_permissions_config.h"
#include "core/concurrency/executor.h"
#include "core/event_sink.h"
#include "core/json/record.h"
#include "store/db_pool.h"

namespace lumora::chat {

struct SendChatArgs {
    std::int64_t thread_id = 0;
    std::string message;
    std::optional<std::string> pinned_context;
    std::optional<std::vector<std::string>> attached_files;
    std::optional<std::vector<core::Json>> context_items_meta;
    std::optional<core::Json> generation_config;
    bool voice_mode = false;
};
// The camelCase keys in decoding order; optional ones absent or null mean none (voiceMode: false).
const core::json::Record<SendChatArgs>& json_record(core::json::Tag<SendChatArgs>);

// What a turn reads of the configuration, copied under its lock.
struct TurnSettings {
    std::optional<std::string> style_instructions;  // the active answer style's instructions
    std::optional<std::uint32_t> max_context_window;  // of the active model entry
    bool developer_mode = false;
    config::ToolPermissionsConfig tool_permissions;
};

struct ChatTurnEnvironment {
    std::shared_ptr<store::DbPool> pool;
    core::EventSink* events = nullptr;  // null: events are dropped
    std::shared_ptr<ChatCancellationRegistry> cancellations;  // null: the turn cannot be cancelled from outside
    std::shared_ptr<ApprovalRegistry> approvals;
    std::shared_ptr<const tools::InternalServers> tool_hub;
    core::Executor* executor = nullptr;  // where the event pump runs; null: its own thread
    std::function<TurnSettings()> settings;
    std::function<std::string()> model_id;                      // the active entry's model id, "" without one
    std::function<std::shared_ptr<llm::LlmClient>()> client;    // the active client, null when none
    std::function<core::Result<bool>()> refresh_models;         // empty: refresh not available
    std::function<bool()> client_ready;                          // is_ready of the active client (false without)
    TelemetrySink telemetry;                                     // empty: no telemetry
    core::Result<std::filesystem::path> app_data_dir = core::fail("application data folder unknown");
    std::function<std::int64_t()> now_seconds;  // empty: the system clock
    ChatRunEnvironment run;
};

// The voice-mode rules given to the model (eight lines, each ending in a line feed).
extern const std::string_view kVoiceModeInstruction;

core::Result<ChatResponse> send_chat(const ChatTurnEnvironment& env, SendChatArgs args);

}  // namespace lumora::chat
