// The chat thread list's commands: create, list, read messages, tracing status, rename, delete and export.
#include "chat/commands/thread_commands.h"
#include "commands/chat_args.h"
#include "commands/command_registry.h"
#include "commands/command_context.h"
#include "store/chat_store.h"

#include <optional>

#include <fmt/format.h>

namespace lumora::commands {

namespace {

// Serves the chat thread list by running store and chat functions on the context's database and
// turning their results into JSON. Most commands go through add_pool_command, which checks the
// database, runs the given work and lets the answer_json overloads shape its value. Reading
// messages and the tracing status are registered by hand, since the first has two answer shapes
// and the second gives an answer even without a database. The argument structs name the keys of
// each request through their json_record overloads.
struct TitleArgs {
    std::string title;
};
const core::json::Record<TitleArgs>& json_record(core::json::Tag<TitleArgs>) {
    static const core::json::Record<TitleArgs> record("TitleArgs", core::json::field("title", &TitleArgs::title));
    return record;
}
using ThreadArgs = ThreadIdArgs;
struct RenameArgs {
    std::int64_t thread_id = 0;
    std::string new_title;
};
const core::json::Record<RenameArgs>& json_record(core::json::Tag<RenameArgs>) {
    using core::json::field;
    static const core::json::Record<RenameArgs> record("RenameArgs", field("threadId", &RenameArgs::thread_id),
                                                      field("newTitle", &RenameArgs::new_title));
    return record;
}

}  // namespace
}  // namespace lumora::commands

namespace lumora::store {
// A stored message as the page reads it: six keys in this order, the metadata text passed through as text.
const core::json::Record<ChatMessageRow>& json_record(core::json::Tag<ChatMessageRow>) {
    using core::json::field;
    // Defined in the row's own namespace so that argument-dependent lookup on the Tag finds it.
    // The keys are snake_case here, while the argument records of this file use camelCase.
    static const core::json::Record<ChatMessageRow> record(
        "ChatMessageRow", field("id", &ChatMessageRow::id), field("thread_id", &ChatMessageRow::thread_id),
        field("role", &ChatMessageRow::role), field("content", &ChatMessageRow::content),
        field("created_at", &ChatMessageRow::created_at), field("metadata", &ChatMessageRow::metadata));
    return record;
}
}  // namespace lumora::store

namespace lumora::commands {

namespace {

// An empty vector gives [], never null, so the page can always iterate over the answer.
template <class T>
core::Json list_json(const std::vector<T>& values) {
    core::Json out = core::Json::array();
    for (const auto& value : values) out.push_back(to_json(value));
    return out;
}

// These overloads pick the JSON shape from the type of the work's value. They must stay above
// add_pool_command: for a plain integer, argument-dependent lookup finds nothing, so its template
// sees only the overloads declared before it. A work with a new result type needs its own overload
// here.
core::Json answer_json(std::int64_t id) { return core::Json(id); }
core::Json answer_json(const std::string& text) { return core::Json(text); }
template <class T>
core::Json answer_json(const std::vector<T>& rows) { return list_json(rows); }

// A command that runs `work(pool, context, args)` on the database: its value as JSON (null for none), its error
// text, or the state error of a program running without a database.
template <class Args, class Work>
void add_pool_command(CommandTable& table, std::string_view name, Work work) {
    // The name is copied into the lambda as a std::string, because the lambda runs after
    // registration, when the text behind the view may be gone.
    table.add_with_args<Args>(name, RunMode::Task,
                              [command = std::string(name), work](CommandContext& context, const Args& args)
                                  -> CommandResult {
                                  // Checked on every run, before the pool is dereferenced, so the
                                  // work functions can take a reference and need no null test.
                                  if (context.db == nullptr) return std::unexpected(state_not_managed("state", command));
                                  auto done = work(*context.db, context, args);
                                  if (!done) return error_text(done.error());
                                  // Has to be decided at compile time: for a work without a value,
                                  // *done is void and could not be passed to answer_json, so that
                                  // branch must not be instantiated.
                                  if constexpr (std::is_void_v<typename decltype(done)::value_type>) {
                                      return core::Json(nullptr);
                                  } else {
                                      return answer_json(*done);
                                  }
                              });
}

// before_id matters only together with limit; a request without a limit loads the whole thread and
// ignores it.
struct ThreadMessagesArgs {
    std::int64_t thread_id = 0;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> before_id;
};
const core::json::Record<ThreadMessagesArgs>& json_record(core::json::Tag<ThreadMessagesArgs>) {
    using core::json::field;
    static const core::json::Record<ThreadMessagesArgs> record(
        "ThreadMessagesArgs", field("threadId", &ThreadMessagesArgs::thread_id),
        field("limit", &ThreadMessagesArgs::limit), field("beforeId", &ThreadMessagesArgs::before_id));
    return record;
}

// Lets a command without arguments go through add_pool_command, which always needs an argument
// type with a json_record.
struct NoArgs {};
const core::json::Record<NoArgs>& json_record(core::json::Tag<NoArgs>) {
    static const core::json::Record<NoArgs> record("NoArgs");
    return record;
}

}  // namespace

// The lambdas passed as work only call the chat or store function; the null check, the error text
// and the JSON come from add_pool_command.
void register_chat_thread_commands(CommandTable& table) {
    add_pool_command<TitleArgs>(table, "create_chat_thread",
                                [](store::DbPool& pool, CommandContext& context, const TitleArgs& args) {
                                    // The time is read from the context when the command runs, not
                                    // when it is registered.
                                    return chat::create_chat_thread(pool, args.title, unix_now(context));
                                });
    add_pool_command<NoArgs>(table, "get_chat_threads", [](store::DbPool& pool, CommandContext&, const NoArgs&) {
        return store::list_chat_threads(pool);
    });
    // Without a limit, the whole thread as an array; with one, the window {"messages", "earlier"} the page holds.
    table.add_with_args<ThreadMessagesArgs>(
        "get_thread_messages", RunMode::Task,
        [](CommandContext& context, const ThreadMessagesArgs& args) -> CommandResult {
            if (context.db == nullptr) return std::unexpected(state_not_managed("state", "get_thread_messages"));
            // Tests whether a limit was given, not its value. {threadId: 5} answers a plain array,
            // while {threadId: 5, limit: 0} takes the window path and answers an object, so the
            // caller must know which form it asked for.
            if (!args.limit) {
                auto rows = store::load_thread_messages(*context.db, args.thread_id);
                if (!rows) return std::unexpected(rows.error().message());
                return list_json(*rows);
            }
            // Refused before the store is asked, so load_thread_window gets a limit of zero or
            // more. A limit of -1 is answered with the message naming -1.
            if (*args.limit < 0)
                return std::unexpected(
                    fmt::format("El límite de mensajes no puede ser negativo (se pidió {}).", *args.limit));
            // before_id is passed on as an optional, so a missing one stays distinct from an id of
            // 0.
            auto window = store::load_thread_window(*context.db, args.thread_id, *args.limit, args.before_id);
            if (!window) return std::unexpected(window.error().message());
            core::Json answer = core::Json::object();
            answer["messages"] = list_json(window->messages);
            answer["earlier"] = window->earlier;
            return answer;
        });
    table.add_with_args<ThreadArgs>("get_thread_trace_status", RunMode::Task,
                                    [](CommandContext& context, const ThreadArgs& args) -> CommandResult {
                                        // Answers false instead of the state error the other
                                        // commands give, which is why this command does not use
                                        // add_pool_command.
                                        if (context.db == nullptr) return core::Json(false);
                                        return core::Json(chat::thread_trace_status(*context.db, args.thread_id));
                                    });
    // The new title goes to the chat function as received, together with the current time; a
    // refusal there reaches the page as its error text.
    add_pool_command<RenameArgs>(table, "rename_chat_thread",
                                 [](store::DbPool& pool, CommandContext& context, const RenameArgs& args) {
                                     return chat::rename_chat_thread(pool, args.thread_id, args.new_title,
                                                                     unix_now(context));
                                 });
    add_pool_command<ThreadArgs>(table, "delete_chat_thread",
                                 [](store::DbPool& pool, CommandContext&, const ThreadArgs& args) {
                                     return chat::delete_chat_thread(pool, args.thread_id);
                                 });
    add_pool_command<ThreadArgs>(table, "export_chat_thread",
                                 [](store::DbPool& pool, CommandContext&, const ThreadArgs& args) {
                                     return chat::export_chat_thread(pool, args.thread_id);
                                 });
}

}  // namespace lumora::commands
