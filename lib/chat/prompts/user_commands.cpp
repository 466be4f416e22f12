/*
 * Recognises slash commands in typed text and runs them against a thread's stored rows. Text is
 * parsed into a UserCommand value, execute_command() dispatches on its kind, and the answer is a
 * CommandResult carrying the canonical spelling of the command. Three kinds (Mcp, Compact, Help)
 * are answered from text built here without touching the database. The trace switch lives in the
 * thread's rag_context column: set_trace() writes it, clear_thread() resets it to NULL and
 * thread_tracing_enabled() reads it back, so these three must agree on its JSON shape.
 */
#include "chat/prompts/user_commands.h"

#include <fmt/format.h>

#include <array>

#include "core/json/writer.h"
#include "core/text/case_mapping.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "store/chat_store.h"

namespace lumora::chat {
namespace {

using CommandKind = UserCommand::Kind;
constexpr std::string_view COMMANDS_LOG_MODULE = "user_commands";
// Counted in bytes, not characters: accented letters and emoji take two to four bytes in UTF-8, so
// a preview may show fewer than 200 characters.
constexpr std::size_t CONTEXT_PREVIEW_BYTES = 200;

// Any role other than "user" gets the assistant label, a system row included.
std::string_view command_role_label(std::string_view role) { return role == "user" ? "Usuario" : "Asistente"; }

// Lines as a text reader sees them: split at "\n", a trailing "\r" dropped, no empty last line after a final
// line break, none at all for an empty text.
std::vector<std::string_view> command_text_lines(std::string_view text) {
    // The views point into the caller's text, which must outlive them. For "a\r\n\nb" the loop
    // yields "a", "" and "b": blank lines in the middle are kept.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Without this stop the loop would not end: npos + 1 wraps to 0, so remove_prefix() would
        // take nothing off the text.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

core::Result<CommandResult> show_context(std::int64_t thread_id, store::DbPool& pool, std::string command) {
    log::debug(COMMANDS_LOG_MODULE, fmt::format("Getting full conversation context for thread {}", thread_id));
    auto messages = TRY(store::load_thread_messages(pool, thread_id));
    std::string message = "## Contexto de la Conversacion\n### Historial de Mensajes\n";
    if (messages.empty()) {
        message += "No hay mensajes en esta conversacion.\n";
    } else {
        message += fmt::format("Total de mensajes: {}\n\n", messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const auto& row = messages[i];
            const bool user = row.role == "user";
            message += fmt::format("\n**Mensaje {}** - {} {}\n", i + 1, user ? "👤" : "🤖", command_role_label(row.role));
            // A message of exactly 200 bytes is shown whole; from 201 bytes on it is cut, and the
            // "..." comes on top of the limit.
            std::string preview = row.content;
            if (preview.size() > CONTEXT_PREVIEW_BYTES)
                preview = std::string(core::cut_at_bytes(row.content, CONTEXT_PREVIEW_BYTES)) + "...";
            const auto lines = command_text_lines(preview);
            for (std::size_t l = 0; l < lines.size(); ++l) {
                // Line breaks go between lines rather than after each one, so the two that close
                // the message below give the same gap whether or not the content ended in a line
                // break.
                if (l > 0) message += '\n';
                message += "  ";
                message += lines[l];
            }
            message += "\n\n";
        }
    }
    core::Json data = {{"message_count", messages.size()}};
    return CommandResult{std::move(command), true, std::move(message), std::move(data)};
}

core::Result<CommandResult> set_trace(std::int64_t thread_id, store::DbPool& pool, bool on, std::string command) {
    log::debug(COMMANDS_LOG_MODULE, fmt::format("Setting trace to {} for thread {}", on, thread_id));
    // The inner pair makes this an object, {"tracing_enabled":true}, with a real boolean, which is
    // the form thread_tracing_enabled() accepts.
    const std::string value = core::json::write_sorted(core::Json{{"tracing_enabled", on}});
    auto connection = TRY(pool.acquire());
    // Replaces the whole column instead of merging a key, so afterwards the stored value holds
    // tracing_enabled alone.
    TRY(connection->execute("UPDATE chat_threads SET rag_context = ? WHERE id = ?", {value, thread_id}));
    std::string message =
        on ? "**Trazado de llamadas activado** — Ahora verás las llamadas MCP con parámetros y respuestas JSON completas."
           : "**Trazado de llamadas desactivado** — Las llamadas a funciones ya no se mostrarán.";
    core::Json data = {{"thread_id", thread_id}, {"tracing_enabled", on}};
    return CommandResult{std::move(command), true, std::move(message), std::move(data)};
}

// Builds the Markdown document in memory and returns it as the message; no file is written here.
core::Result<CommandResult> export_thread(std::int64_t thread_id, store::DbPool& pool, std::string command,
                                          std::chrono::system_clock::time_point now) {
    log::debug(COMMANDS_LOG_MODULE, fmt::format("Exporting conversation for thread {}", thread_id));
    std::string title;
    {
        // The braces end this connection's scope before the pool is passed to
        // load_thread_messages(), so the function does not hold one connection while a second is
        // borrowed.
        auto connection = TRY(pool.acquire());
        // This read is what makes the export fail for an unknown thread; the message query alone
        // would not tell a missing thread from an empty one.
        auto row = TRY(connection->fetch_one("SELECT * FROM chat_threads WHERE id = ?", {thread_id}));
        title = TRY(row.get<std::string>("title"));
    }
    auto messages = TRY(store::load_thread_messages(pool, thread_id));
    std::string message = fmt::format("# {}\n\nExportado el: {}\n\n---\n\n", title,
                                      core::format_local(now, "%Y-%m-%d %H:%M:%S"));
    // Contents are written whole here, unlike the shortened previews of show_context().
    for (const auto& row : messages) message += fmt::format("## {}\n\n{}\n\n", command_role_label(row.role), row.content);
    core::Json data = {{"thread_id", thread_id}, {"title", title}, {"message_count", messages.size()}};
    return CommandResult{std::move(command), true, std::move(message), std::move(data)};
}

// Both changes in one transaction: a half-cleared thread (messages gone, tracing still on) helps nobody.
core::Result<CommandResult> clear_thread(std::int64_t thread_id, store::DbPool& pool, std::string command) {
    log::debug(COMMANDS_LOG_MODULE, fmt::format("Clearing conversation for thread {}", thread_id));
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(connection->begin_immediate());
    // Both statements use the connection the transaction was opened on. The count is kept for the
    // answer, which is put together after the commit, so a number is reported only for a deletion
    // that went through.
    auto deleted = TRY(connection->execute("DELETE FROM chat_messages WHERE thread_id = ?", {thread_id}));
    TRY(connection->execute("UPDATE chat_threads SET rag_context = NULL WHERE id = ?", {thread_id}));
    TRY(transaction.commit());
    std::string message =
        fmt::format("Conversación limpiada exitosamente. Se eliminaron {} mensajes.", deleted.rows_affected);
    core::Json data = {{"thread_id", thread_id}, {"deleted_messages", deleted.rows_affected}};
    return CommandResult{std::move(command), true, std::move(message), std::move(data)};
}

// Takes its list from available_user_commands(), so a command added there shows up in the help as
// well. Passing false makes the trace entry read "/trace on".
std::string command_help_text() {
    std::string text =
        "## Comandos Disponibles\n\nEscribe estos comandos en el campo de entrada para ejecutar acciones especiales:\n\n";
    for (const auto& command : available_user_commands(false))
        text += fmt::format("- **{}**: {}\n", command_text(command), command_description(command));
    text += "\n**Nota**: Los comandos no se guardan en el historial de la base de datos, solo aparecen en la interfaz.";
    return text;
}

}  // namespace

core::Json command_result_json(const CommandResult& result) {
    core::Json json = core::Json::object();
    json["command"] = result.command;
    json["success"] = result.success;
    json["message"] = result.message;
    // An absent value is written as null instead of leaving the key out, so a reader finds the
    // same four keys in every answer.
    json["data"] = result.data ? *result.data : core::Json(nullptr);
    return json;
}

// Letter case and surrounding white space do not matter, and words beyond those needed are
// ignored: "  /TRACE On now" is trimmed and lower-cased, its first two words are "trace" and "on",
// and the result is Trace with trace_on true. By the same rule "/clear now" still clears the
// thread.
std::optional<UserCommand> parse_user_command(std::string_view text) {
    text = core::trim(text);
    if (!text.starts_with('/')) return std::nullopt;
    const std::string rest = core::to_lower(text.substr(1));
    const auto words = core::split_white_space(rest);
    // A lone "/" leaves no words, and words[0] below needs at least one.
    if (words.empty()) return std::nullopt;
    const std::string_view first = words[0];
    if (first == "context") return UserCommand{CommandKind::Context};
    if (first == "mcp") return UserCommand{CommandKind::Mcp};
    if (first == "compact") return UserCommand{CommandKind::Compact};
    if (first == "export") return UserCommand{CommandKind::Export};
    if (first == "clear") return UserCommand{CommandKind::Clear};
    if (first == "help") return UserCommand{CommandKind::Help};
    // The state has to be spelled out: "/trace" alone or "/trace maybe" falls through to no
    // command rather than toggling.
    if (first == "trace" && words.size() >= 2) {
        if (words[1] == "on") return UserCommand{CommandKind::Trace, true};
        if (words[1] == "off") return UserCommand{CommandKind::Trace, false};
    }
    return std::nullopt;
}

// Gives the spelling that parse_user_command() maps back to the same command. The views refer to
// string literals, so they stay valid after the command is gone.
std::string_view command_text(const UserCommand& command) {
    switch (command.kind) {
        case CommandKind::Context: return "/context";
        case CommandKind::Mcp: return "/mcp";
        case CommandKind::Trace: return command.trace_on ? "/trace on" : "/trace off";
        case CommandKind::Compact: return "/compact";
        case CommandKind::Export: return "/export";
        case CommandKind::Clear: return "/clear";
        case CommandKind::Help: return "/help";
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets a
    // compiler warn when a new kind is left without a case.
    return "";
}

std::string_view command_description(const UserCommand& command) {
    switch (command.kind) {
        case CommandKind::Context: return "Muestra el contexto RAG actual tal como se enviará al LLM";
        case CommandKind::Mcp: return "Muestra los servidores MCP activos y herramientas disponibles";
        case CommandKind::Trace: return "Activa/desactiva el trazado de llamadas a funciones (trace on/off)";
        case CommandKind::Compact: return "Compacta/resume la conversación usando gestión de contexto";
        case CommandKind::Export: return "Exporta la conversación a un archivo";
        case CommandKind::Clear: return "Elimina toda la conversación y comienza un nuevo chat";
        case CommandKind::Help: return "Muestra todos los comandos disponibles";
    }
    return "";
}

std::vector<UserCommand> available_user_commands(bool tracing_enabled) {
    // The trace entry holds the state the command would switch to: with tracing off it is trace_on
    // = true, shown as "/trace on".
    return {UserCommand{CommandKind::Context}, UserCommand{CommandKind::Mcp},     UserCommand{CommandKind::Trace, !tracing_enabled},
            UserCommand{CommandKind::Compact}, UserCommand{CommandKind::Export}, UserCommand{CommandKind::Clear},
            UserCommand{CommandKind::Help}};
}

bool thread_tracing_enabled(const std::optional<std::string>& rag_context) {
    if (!rag_context) return false;
    // The last argument turns exceptions off, so malformed text gives a discarded value, which
    // counts as tracing off, instead of throwing.
    const auto parsed = core::Json::parse(*rag_context, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    const auto it = parsed.find("tracing_enabled");
    // The type check must come before get<bool>(), which throws for other types. A stored 1 or
    // "true" therefore reads as off.
    return it != parsed.end() && it->is_boolean() && it->get<bool>();
}

core::Result<CommandResult> execute_command(std::int64_t thread_id, store::DbPool& pool, const UserCommand& command,
                                            std::chrono::system_clock::time_point now) {
    // An owned copy, because the case that runs moves it into its result. The log line has to come
    // before that move, and it shows the canonical spelling, not what the user typed.
    std::string text(command_text(command));
    log::info(COMMANDS_LOG_MODULE, fmt::format("Executing command: {}", text));
    switch (command.kind) {
        case CommandKind::Context: return show_context(thread_id, pool, std::move(text));
        case CommandKind::Mcp:
            log::debug(COMMANDS_LOG_MODULE, "Getting MCP servers info");
            return CommandResult{std::move(text), true,
                                 "## Servidores MCP\n\nUsa el chat principal para interactuar con las herramientas "
                                 "MCP. Las herramientas disponibles dependen de las integraciones habilitadas "
                                 "(archivos, calendario, email, Teams, OneNote, web).",
                                 std::nullopt};
        case CommandKind::Trace: return set_trace(thread_id, pool, command.trace_on, std::move(text));
        case CommandKind::Compact:
            log::debug(COMMANDS_LOG_MODULE, fmt::format("Compacting conversation for thread {}", thread_id));
            // Answered as an ordinary result with success set to false, not as an error, so the
            // caller still has a message to show.
            return CommandResult{std::move(text), false,
                                 "El comando /compact aún no está implementado. Próximamente podrás compactar y "
                                 "resumir conversaciones largas.",
                                 std::nullopt};
        case CommandKind::Export: return export_thread(thread_id, pool, std::move(text), now);
        case CommandKind::Clear: return clear_thread(thread_id, pool, std::move(text));
        case CommandKind::Help:
            log::debug(COMMANDS_LOG_MODULE, "Showing command help");
            return CommandResult{std::move(text), true, command_help_text(), std::nullopt};
    }
    return core::fail("unknown command");
}

}  // namespace lumora::chat
