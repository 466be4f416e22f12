// Slash commands of the chat box ("/context", "/mcp", "/trace on|off", "/compact", "/export", "/clear", "/help"):
// recognised from the typed text, run against the thread's stored rows, answered with a CommandResult the front
// end shows in the conversation. A command never reaches the model and is never stored as a chat message.
//
// Thread-safety: pure functions, and `execute_command`, which borrows one pool connection at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/json/json_fwd.h"
#include "store/db_pool.h"

namespace lumora::chat {

struct UserCommand {
    enum class Kind { Context, Mcp, Trace, Compact, Export, Clear, Help };
    Kind kind = Kind::Help;
    bool trace_on = false;  // only for Trace
    friend bool operator==(const UserCommand&, const UserCommand&) = default;
};

struct CommandResult {
    std::string command;
    bool success = true;
    std::string message;              // Markdown, Spanish
    std::optional<core::Json> data;   // command-specific figures
};
// {"command", "success", "message", "data"} in this order, absent data as null.
core::Json command_result_json(const CommandResult& result);

// The command the text names, or none (the caller answers "Comando no reconocido: {}").
std::optional<UserCommand> parse_user_command(std::string_view text);
std::string_view command_text(const UserCommand& command);
std::string_view command_description(const UserCommand& command);

// The commands the chat box offers, in display order; the trace entry turns tracing off when it is on.
std::vector<UserCommand> available_user_commands(bool tracing_enabled);
// True only when `rag_context` is a JSON object whose "tracing_enabled" is the boolean true.
bool thread_tracing_enabled(const std::optional<std::string>& rag_context);

// Runs the command for the thread. Fails with the database error of a failing statement, or, for /export, the
// store's not-found error when the thread does not exist; the other commands do not check the thread.
// `now` stamps /export (local time).
core::Result<CommandResult> execute_command(std::int64_t thread_id, store::DbPool& pool, const UserCommand& command,
                                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace lumora::chat
