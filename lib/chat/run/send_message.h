// send_message: one chat turn as one agent-loop run. It checks the turn, assembles the agent, replays the stored
// conversation, adds the current user turn with its attachments, runs the engine, forwards the run's progress as
// ChatStreamEvent items on `ChatConfig::stream_tx`, and returns the ChatResponse. A failure is one error whose
// message is meant for the user unchanged (a Spanish sentence for run errors).
//
// A user cancel (the configuration's token) ends the run with finish reason "cancelled" and one RunCancelled
// event; a run stopped by loop detection, the tool-call cap, the step cap or the deadline keeps its own finish
// reason and sends no RunCancelled.
//
// Thread-safety: each call runs on its caller's thread and owns everything it builds; any number may run at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chat/run/agent_assembly.h"
#include "chat/run/chat_config.h"
#include "chat/run/chat_response.h"

namespace lumora::chat {

// Errors whose texts are returned unmapped; every run error is mapped by `user_error_message`.
enum class ChatRunError {
    EmptyMessageList,   // "empty message list"
    LastNotUser,        // "chat_orvane expects the last message to be the current user turn, got {}"
    NoStreamSender,     // "ChatConfig.stream_tx is required for chat_orvane"
    BuildFailed,        // "orvane builder failed: {}"
    RunFailed,          // the user's sentence for the run's error
};

core::Result<ChatResponse> send_message(ChatConfig config, std::vector<ChatMessage> messages, std::string model_id,
                                        std::shared_ptr<llm::LlmClient> client,
                                        std::shared_ptr<const tools::InternalServers> tool_hub,
                                        const ChatRunEnvironment& env = {});

// One stored message as agent-loop messages (zero, one or two), for the replay of earlier turns.
std::vector<orvane::Message> replay_message(const ChatMessage& message);

}  // namespace lumora::chat
