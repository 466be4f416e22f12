// The commands that act on a running chat turn: cancelling it and answering a tool that waits for approval.
#include <fmt/format.h>

#include "chat/commands/chat_services.h"
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "log/logger.h"

namespace lumora::commands {

namespace {

struct CancelArgs {
    std::int64_t thread_id = 0;
};
const core::json::Record<CancelArgs>& json_record(core::json::Tag<CancelArgs>) {
    static const core::json::Record<CancelArgs> record("CancelArgs",
                                                      core::json::field("threadId", &CancelArgs::thread_id));
    return record;
}
struct ApprovalArgs {
    std::string approval_id;
    std::string decision;
};
const core::json::Record<ApprovalArgs>& json_record(core::json::Tag<ApprovalArgs>) {
    using core::json::field;
    static const core::json::Record<ApprovalArgs> record("ApprovalArgs",
                                                        field("approvalId", &ApprovalArgs::approval_id),
                                                        field("decision", &ApprovalArgs::decision));
    return record;
}

CommandResult cancel_chat(CommandContext& context, const CancelArgs& args) {
    if (context.chat == nullptr) return std::unexpected(state_not_managed("state", "cancel_chat"));
    context.chat->cancellations->cancel(args.thread_id);
    return core::Json(nullptr);
}

CommandResult respond_to_tool_approval(CommandContext& context, const ApprovalArgs& args) {
    auto decision = chat::approval_decision_from_text(args.decision);
    if (!decision) return std::unexpected(fmt::format("Invalid decision value: {}", args.decision));
    if (context.chat == nullptr) return std::unexpected(state_not_managed("state", "respond_to_tool_approval"));
    if (!context.chat->approvals->resolve(args.approval_id, *decision))
        log::warn("chat", fmt::format("respond_to_tool_approval: unknown approval_id={} (decision={})",
                                      args.approval_id, args.decision));
    return core::Json(nullptr);
}

}  // namespace

void register_chat_turn_commands(CommandTable& table) {
    table.add_with_args<CancelArgs>("cancel_chat", RunMode::Task, cancel_chat);
    table.add_with_args<ApprovalArgs>("respond_to_tool_approval", RunMode::Task, respond_to_tool_approval);
}

}  // namespace lumora::commands
