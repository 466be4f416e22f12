// The services the chat commands share for the whole process: the cancellation registry of running turns and the
// approvals registry of waiting tool calls (the managed state's own), where window events go, the tool hub a
// turn's run uses, and the OneDrive source of pinned context items. The application builds one and hands it to
// the command handlers.
//
// Thread-safety: built once before the first command; each member guards itself.
#pragma once

#include <memory>

#include "chat/commands/chat_cancellation.h"
#include "chat/commands/context_items.h"
#include "chat/run/agent_assembly.h"
#include "chat/tooling/approvals.h"
#include "core/concurrency/executor.h"
#include "core/event_sink.h"

namespace lumora::chat {

struct ChatCommandServices {
    std::shared_ptr<ChatCancellationRegistry> cancellations = std::make_shared<ChatCancellationRegistry>();
    std::shared_ptr<ApprovalRegistry> approvals = std::make_shared<ApprovalRegistry>();
    core::EventSink* events = nullptr;                      // null: window events are dropped
    std::shared_ptr<const tools::InternalServers> tool_hub;  // null: runs without the hub's tools
    ContextFileSource* context_files = nullptr;             // null: OneDrive items use the index excerpt
    core::Executor* executor = nullptr;                     // where a turn's event pump runs; null: own thread
    ChatRunEnvironment run;                                 // how runs reach the model and the prompt files
};

}  // namespace lumora::chat
