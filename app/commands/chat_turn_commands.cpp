// The commands that act on a running chat turn: cancelling it and answering a tool that waits for approval.
#include <fmt/format.h>

#include "chat/commands/chat_services.h"
#include "chat/commands/chat_turn.h"
#include "commands/chat_args.h"
#include "commands/config_access.h"
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "log/logger.h"

namespace lumora::commands {

namespace {

using CancelArgs = ThreadIdArgs;
// Both fields arrive as plain text. Decoding only fills the strings; whether `decision` is a known
// word is checked later, in respond_to_tool_approval.
struct ApprovalArgs {
    std::string approval_id;
    std::string decision;
};
const core::json::Record<ApprovalArgs>& json_record(core::json::Tag<ApprovalArgs>) {
    using core::json::field;
    // Built on the first call and shared afterwards. A function-local static is initialised once
    // even when pool tasks arrive here together, so the returned reference stays valid for later
    // decodes.
    static const core::json::Record<ApprovalArgs> record("ApprovalArgs",
                                                        field("approvalId", &ApprovalArgs::approval_id),
                                                        field("decision", &ApprovalArgs::decision));
    return record;
}

CommandResult cancel_chat(CommandContext& context, const CancelArgs& args) {
    if (context.chat == nullptr) return std::unexpected(state_not_managed("state", "cancel_chat"));
    // The answer is null whatever the cancel call finds, so the page does not learn from it
    // whether the thread had a running turn.
    context.chat->cancellations->cancel(args.thread_id);
    return core::Json(nullptr);
}

CommandResult respond_to_tool_approval(CommandContext& context, const ApprovalArgs& args) {
    // The decision is parsed before the services are checked, so an unknown word gets its own
    // error even when the program runs without chat.
    auto decision = chat::approval_decision_from_text(args.decision);
    if (!decision) return std::unexpected(fmt::format("Invalid decision value: {}", args.decision));
    if (context.chat == nullptr) return std::unexpected(state_not_managed("state", "respond_to_tool_approval"));
    // An id that cannot be resolved is only logged; the page still gets a successful null.
    if (!context.chat->approvals->resolve(args.approval_id, *decision))
        log::warn("chat", fmt::format("respond_to_tool_approval: unknown approval_id={} (decision={})",
                                      args.approval_id, args.decision));
    return core::Json(nullptr);
}

// Passed to read_config as its callback. What it finds is put into a settings value of its own, so
// no pointer into the configuration leaves it. Without an active style or a matching model entry,
// the field keeps its default.
chat::TurnSettings turn_settings(const config::AppConfig& config) {
    chat::TurnSettings settings;
    if (const auto* style = config::active_style_entry(config.ai_styles)) settings.style_instructions = style->instructions;
    if (const auto* entry =
            config::find_model_entry(config.ai_models, config.ai_models.active_selection.model_entry_id))
        settings.max_context_window = entry->capabilities.max_context_window;
    settings.developer_mode = config.developer_mode;
    settings.tool_permissions = config.tool_permissions;
    return settings;
}

// Requires a non-null `context.chat`, which is dereferenced unchecked; send_chat tests it first.
// Several callbacks hold `context` by reference, so it must outlive the environment and its
// copies.
chat::ChatTurnEnvironment turn_environment(CommandContext& context) {
    chat::ChatTurnEnvironment env;
    // The pool outlives every command; the handle shares nothing.
    env.pool = std::shared_ptr<store::DbPool>(std::shared_ptr<void>(), context.db);
    env.events = context.chat->events;
    env.cancellations = context.chat->cancellations;
    env.approvals = context.chat->approvals;
    env.tool_hub = context.chat->tool_hub;
    env.executor = context.chat->executor;
    env.run = context.chat->run;
    // Settings, model id and client are callbacks rather than values: each call reads the current
    // state, so a change made during a turn is seen by the next call.
    env.settings = [&context] { return read_config(context, turn_settings); };
    env.model_id = [&context] {
        return read_config(context, [](const config::AppConfig& config) {
            const auto* entry =
                config::find_model_entry(config.ai_models, config.ai_models.active_selection.model_entry_id);
            // An empty model id means that no entry matches the active selection.
            return entry ? entry->model_id : std::string();
        });
    };
    env.client = [&context] { return context.model.get(); };
    // Without sign-in services the callback stays unset, so its user has to test it before
    // calling.
    if (context.sign_in != nullptr)
        env.refresh_models = [&context] {
            return context.sign_in->remote_config.refresh_remote_config(core::CancellationToken::never());
        };
    env.client_ready = [&context] {
        // The client is fetched once, so the null test and the readiness test concern the same
        // client even if the slot is refilled in between.
        auto client = context.model.get();
        return client && client->is_ready();
    };
    if (context.telemetry != nullptr)
        env.telemetry = [telemetry = context.telemetry](std::string_view event, core::Json properties) {
            telemetry->track_event(event, properties);
        };
    env.app_data_dir = context.folders.app_data_dir();
    env.now_seconds = [&context] { return unix_now(context); };
    return env;
}

CommandResult send_chat(CommandContext& context, const chat::SendChatArgs& args) {
    // Both pointers are needed before the environment is built: `chat` is dereferenced there and
    // `db` becomes the pool handle.
    if (context.chat == nullptr || context.db == nullptr) return std::unexpected(state_not_managed("state", "send_chat"));
    auto response = chat::send_chat(turn_environment(context), args);
    if (!response) return error_text(response.error());
    return chat::chat_response_json(*response);
}

}  // namespace

void register_chat_turn_commands(CommandTable& table) {
    // As a pool task, a long turn does not block the calling thread, and cancel_chat or
    // respond_to_tool_approval can run on another pool thread while it is in progress.
    table.add_with_args<chat::SendChatArgs>("send_chat", RunMode::Task, send_chat);
    table.add_with_args<CancelArgs>("cancel_chat", RunMode::Task, cancel_chat);
    table.add_with_args<ApprovalArgs>("respond_to_tool_approval", RunMode::Task, respond_to_tool_approval);
}

}  // namespace lumora::commands
