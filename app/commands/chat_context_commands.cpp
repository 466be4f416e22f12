// Commands around one conversation: loading pinned context items, the web address of a cited item, and the chat
// box's slash commands.
#include <fmt/format.h>

#include "chat/commands/chat_services.h"
#include "chat/commands/citation_links.h"
#include "chat/commands/context_items.h"
#include "chat/commands/thread_commands.h"
#include "chat/prompts/user_commands.h"
#include "core/json/writer.h"
#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "log/logger.h"

namespace lumora::commands {

namespace {

// Answers the chat page's requests about one conversation by checking the context, calling the
// chat library and turning its result into JSON. Three of the handlers need the database and stop
// with a state error when context.db is null. The list of slash commands does not: without a
// database it is given as for an untraced thread. Running a slash command goes through parsing
// first, so text that is not a command never reaches the thread.
struct ContextItemsArgs {
    std::vector<chat::ContextItemInput> items;
};
const core::json::Record<ContextItemsArgs>& json_record(core::json::Tag<ContextItemsArgs>) {
    static const core::json::Record<ContextItemsArgs> record("ContextItemsArgs",
                                                            core::json::field("items", &ContextItemsArgs::items));
    return record;
}
// Both strings go to the chat library as they came; no check of the type or the id is made here.
struct CitationArgs {
    std::string citation_type;
    std::string citation_id;
};
const core::json::Record<CitationArgs>& json_record(core::json::Tag<CitationArgs>) {
    using core::json::field;
    static const core::json::Record<CitationArgs> record("CitationArgs",
                                                        field("citationType", &CitationArgs::citation_type),
                                                        field("citationId", &CitationArgs::citation_id));
    return record;
}
struct UserCommandArgs {
    std::int64_t thread_id = 0;
    std::string command_text;
};
const core::json::Record<UserCommandArgs>& json_record(core::json::Tag<UserCommandArgs>) {
    using core::json::field;
    static const core::json::Record<UserCommandArgs> record("UserCommandArgs",
                                                           field("threadId", &UserCommandArgs::thread_id),
                                                           field("commandText", &UserCommandArgs::command_text));
    return record;
}
// A request without threadId is valid and gets the command list for a thread that is not being
// traced.
struct OptionalThreadArgs {
    std::optional<std::int64_t> thread_id;
};
const core::json::Record<OptionalThreadArgs>& json_record(core::json::Tag<OptionalThreadArgs>) {
    static const core::json::Record<OptionalThreadArgs> record(
        "OptionalThreadArgs", core::json::field("threadId", &OptionalThreadArgs::thread_id));
    return record;
}

CommandResult fetch_context_items(CommandContext& context, const ContextItemsArgs& args) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("state", "fetch_context_items"));
    // The file source is optional, unlike the database: without chat services a null pointer is
    // passed on and the command still runs.
    chat::ContextFileSource* files = context.chat ? context.chat->context_files : nullptr;
    core::Json out = core::Json::array();
    // The chat:: qualifier is needed because this handler has the same name; unqualified, the name
    // would find the handler itself. Items go out in the order the library returns them, and no
    // items give an empty array, not null.
    for (const auto& item : chat::fetch_context_items(*context.db, files, args.items)) out.push_back(to_json(item));
    return out;
}

CommandResult resolve_citation_url(CommandContext& context, const CitationArgs& args) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("state", "resolve_citation_url"));
    auto address = chat::resolve_citation_url(*context.db, args.citation_type, args.citation_id);
    // The library's error text goes out without a prefix, unlike the errors of
    // execute_user_command.
    if (!address) return error_text(address.error());
    return core::Json(*address);
}

// Has two separate failures: text that does not parse is answered with the text itself, and a
// command that parses but fails is answered with the library's message. Only the second is logged
// as an error.
CommandResult execute_user_command(CommandContext& context, const UserCommandArgs& args) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("state", "execute_user_command"));
    log::info("chat", fmt::format("Executing user command: {}", args.command_text));
    // Parsed before the thread is touched, so an unrecognized text changes nothing in the
    // database.
    auto command = chat::parse_user_command(args.command_text);
    if (!command) return std::unexpected(fmt::format("Comando no reconocido: {}", args.command_text));
    auto result = chat::execute_command(args.thread_id, *context.db, *command);
    if (!result) {
        log::error("chat", fmt::format("Command execution failed: {}", result.error().message()));
        return std::unexpected(fmt::format("Error al ejecutar comando: {}", result.error().message()));
    }
    log::info("chat", fmt::format("Command '{}' executed successfully", result->command));
    // The answer's keys go out in byte order at every level, "data" included.
    return core::json::byte_ordered(chat::command_result_json(*result));
}

CommandResult get_available_user_commands(CommandContext& context, const OptionalThreadArgs& args) {
    // The order of the conditions guards the two dereferences: the thread id and the database are
    // used only once both are known to exist. Thread 7 without a database therefore gives false,
    // and the list is still answered.
    const bool tracing = args.thread_id && context.db != nullptr && chat::thread_trace_status(*context.db, *args.thread_id);
    core::Json out = core::Json::array();
    // The tracing state is an input to the list, so the page has to ask again after it changes to
    // get the matching commands.
    for (const auto& command : chat::available_user_commands(tracing)) {
        core::Json entry = core::Json::object();
        entry["command"] = std::string(chat::command_text(command));
        entry["description"] = std::string(chat::command_description(command));
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

// The template argument names the struct each handler receives. It must match the handler's second
// parameter and have a json_record overload above.
void register_chat_context_commands(CommandTable& table) {
    table.add_with_args<ContextItemsArgs>("fetch_context_items", RunMode::Task, fetch_context_items);
    table.add_with_args<CitationArgs>("resolve_citation_url", RunMode::Task, resolve_citation_url);
    table.add_with_args<UserCommandArgs>("execute_user_command", RunMode::Task, execute_user_command);
    table.add_with_args<OptionalThreadArgs>("get_available_user_commands", RunMode::Task, get_available_user_commands);
}

}  // namespace lumora::commands
