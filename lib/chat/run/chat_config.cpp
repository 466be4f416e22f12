/*
 * Builds the configuration and the message list that a chat run starts from, and names the window
 * event for each stream event. The configuration steps each take a ChatConfig by value, change a
 * few fields and return it, so a caller chains them by moving the result on. They share no state,
 * but where two steps write the same field the later one wins. Stored rows become messages in the
 * order given, and the current user message can be appended after them.
 */
#include "chat/run/chat_config.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "store/chat_store.h"

namespace lumora::chat {

namespace {

// The JSON library stores signed and unsigned integers as different kinds, so a non-negative
// signed 5 is accepted through the second test. -1, 5.0 and "5" all give nullopt, which callers
// treat like an absent key.
std::optional<std::uint64_t> unsigned_value(const core::Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

}  // namespace

std::string_view role_name(Role role) {
    switch (role) {
    case Role::System: return "System";
    case Role::User: return "User";
    case Role::Assistant: return "Assistant";
    case Role::Tool: return "Tool";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new role lacks a case.
    return "User";
}

std::string_view window_event_name(const ChatStreamEvent& event) {
    // Indexed by the variant's alternative number, so the order must match ChatStreamEvent:
    // ToolStarted is alternative 3 and gives "mcp-tool-start". A new alternative needs its name at
    // the same position and a larger array size.
    static constexpr std::array<std::string_view, 10> names = {
        "chat-stream-chunk", "chat-stream-reasoning", "chat-stream-step",           "mcp-tool-start",
        "mcp-tool-complete", "mcp-tool-error",        "mcp-tool-progress",          "chat-tool-approval-request",
        "",                  "chat-model-waiting",
    };
    return names[event.index()];
}

core::Channel<ChatStreamEvent> chat_stream_channel() { return core::unbounded_channel<ChatStreamEvent>(); }

ChatConfig apply_generation_config(ChatConfig config, const std::optional<core::Json>& settings,
                                   std::optional<std::uint32_t> fallback_context_window) {
    // Tracks whether the settings supplied the window; testing config.context_window instead would
    // mistake a value already in the incoming configuration for one from the settings.
    bool context_window_set = false;
    if (!settings || !settings->is_object()) {
        config.temperature = 0.7f;
    } else {
        const auto& s = *settings;
        auto number = [&](const char* key) -> std::optional<double> {
            const auto it = s.find(key);
            if (it == s.end() || !it->is_number()) return std::nullopt;
            return it->get<double>();
        };
        auto uint = [&](const char* key) -> std::optional<std::uint64_t> {
            const auto it = s.find(key);
            return it == s.end() ? std::nullopt : unsigned_value(*it);
        };
        // Always overwrites the incoming temperature: 2.7 becomes 2.0, while a missing or
        // non-numeric value gives 0.7. The optional settings below keep the incoming value when
        // their key is unusable.
        config.temperature = static_cast<float>(std::clamp(number("temperature").value_or(0.7), 0.0, 2.0));
        if (const auto v = uint("max_tokens")) config.max_tokens = *v;
        if (const auto v = number("top_p")) config.top_p = static_cast<float>(std::clamp(*v, 0.0, 1.0));
        if (const auto v = uint("top_k")) config.top_k = static_cast<std::uint32_t>(*v);
        if (const auto it = s.find("reasoning_effort"); it != s.end() && it->is_string())
            config.reasoning_effort = it->get<std::string>();
        if (const auto v = number("repeat_penalty")) config.repeat_penalty = static_cast<float>(std::clamp(*v, 0.0, 2.0));
        if (const auto v = uint("context_window")) {
            config.context_window = static_cast<std::uint32_t>(*v);
            context_window_set = true;
        }
    }
    // The fallback also replaces a window the configuration came in with; an empty fallback leaves
    // that one in place.
    if (!context_window_set && fallback_context_window) config.context_window = fallback_context_window;
    return config;
}

std::span<const std::string_view> file_edit_permission_tools() { return lumora::config::file_editing_tools(); }

ChatConfig chat_config_with_tool_permissions(ChatConfig config, const lumora::config::ToolPermissionsConfig& permissions) {
    auto run = lumora::config::tool_run_permissions(permissions);
    if (run.replaces_lists) {
        config.blocked_tools = std::move(run.blocked_tools);
        config.confirm_tools = std::move(run.confirm_tools);
        config.max_tool_calls = 20;
        config.tool_timeout_secs = 30;
    }
    // Outside the condition, so sub-agent and server permissions apply even when the tool lists
    // and limits are kept.
    config.sub_agents_enabled = run.sub_agents_enabled;
    config.allowed_servers = std::move(run.allowed_servers);
    return config;
}

ChatConfig chat_config_with_trace_dir(ChatConfig config, bool enabled,
                                      const core::Result<std::filesystem::path>& app_data_dir) {
    if (!enabled) return config;
    config.tracing = true;
    // With an unknown folder tracing stays on and trace_dir keeps its earlier value.
    if (app_data_dir) config.trace_dir = *app_data_dir;
    return config;
}

ChatConfig chat_config_with_stream_tx(ChatConfig config, ChatStreamSender sender) {
    // The configuration now holds a sender, so the receiver cannot see the end of the stream while
    // this configuration, or a copy of it, still holds one.
    config.stream_tx.emplace(std::move(sender));
    return config;
}

ChatConfig chat_config_with_cancel_token(ChatConfig config, core::CancellationToken token) {
    config.cancel.emplace(std::move(token));
    return config;
}

std::vector<ChatMessage> history_to_chat_messages(std::vector<store::ChatMessageRow> rows) {
    std::vector<ChatMessage> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        Role role = Role::User;
        if (row.role == "assistant") role = Role::Assistant;
        else if (row.role == "system") role = Role::System;
        else if (row.role == "tool") role = Role::Tool;
        // Initialised by position, so the values must follow the field order of ChatMessage. The
        // role is settled before the row's strings are moved out.
        out.push_back(ChatMessage{std::move(row.content), {}, std::move(row.metadata), role});
    }
    return out;
}

ChatMessage chat_message_user(std::string text) { return ChatMessage{std::move(text), {}, std::nullopt, Role::User}; }

void push_chat_message(std::vector<ChatMessage>& messages, ChatMessage message) {
    messages.push_back(std::move(message));
}

}  // namespace lumora::chat
