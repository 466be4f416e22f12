// The chat thread list's commands: create, list, read messages, tracing status, rename, delete and export.
#include "chat/commands/thread_commands.h"
#include "commands/chat_args.h"
#include "commands/command_registry.h"
#include "commands/command_context.h"
#include "store/chat_store.h"

namespace lumora::commands {

namespace {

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
    static const core::json::Record<ChatMessageRow> record(
        "ChatMessageRow", field("id", &ChatMessageRow::id), field("thread_id", &ChatMessageRow::thread_id),
        field("role", &ChatMessageRow::role), field("content", &ChatMessageRow::content),
        field("created_at", &ChatMessageRow::created_at), field("metadata", &ChatMessageRow::metadata));
    return record;
}
}  // namespace lumora::store

namespace lumora::commands {

namespace {

// The database pool, or the state error of a program running without one.
std::expected<store::DbPool*, std::string> pool_of(CommandContext& context, std::string_view command) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("state", command));
    return context.db;
}

template <class T>
core::Json list_json(const std::vector<T>& values) {
    core::Json out = core::Json::array();
    for (const auto& value : values) out.push_back(to_json(value));
    return out;
}

}  // namespace

void register_chat_thread_commands(CommandTable& table) {
    table.add_with_args<TitleArgs>("create_chat_thread", RunMode::Task,
                                   [](CommandContext& context, const TitleArgs& args) -> CommandResult {
                                       auto pool = pool_of(context, "create_chat_thread");
                                       if (!pool) return std::unexpected(pool.error());
                                       auto id = chat::create_chat_thread(**pool, args.title, unix_now(context));
                                       if (!id) return error_text(id.error());
                                       return core::Json(*id);
                                   });
    table.add("get_chat_threads", RunMode::Task, [](CommandContext& context, const core::Json&) -> CommandResult {
        auto pool = pool_of(context, "get_chat_threads");
        if (!pool) return std::unexpected(pool.error());
        auto threads = store::list_chat_threads(**pool);
        if (!threads) return error_text(threads.error());
        return list_json(*threads);
    });
    table.add_with_args<ThreadArgs>("get_thread_messages", RunMode::Task,
                                    [](CommandContext& context, const ThreadArgs& args) -> CommandResult {
                                        auto pool = pool_of(context, "get_thread_messages");
                                        if (!pool) return std::unexpected(pool.error());
                                        auto messages = store::load_thread_messages(**pool, args.thread_id);
                                        if (!messages) return error_text(messages.error());
                                        return list_json(*messages);
                                    });
    table.add_with_args<ThreadArgs>("get_thread_trace_status", RunMode::Task,
                                    [](CommandContext& context, const ThreadArgs& args) -> CommandResult {
                                        if (context.db == nullptr) return core::Json(false);
                                        return core::Json(chat::thread_trace_status(*context.db, args.thread_id));
                                    });
    table.add_with_args<RenameArgs>("rename_chat_thread", RunMode::Task,
                                    [](CommandContext& context, const RenameArgs& args) -> CommandResult {
                                        auto pool = pool_of(context, "rename_chat_thread");
                                        if (!pool) return std::unexpected(pool.error());
                                        auto done = chat::rename_chat_thread(**pool, args.thread_id, args.new_title,
                                                                             unix_now(context));
                                        if (!done) return error_text(done.error());
                                        return core::Json(nullptr);
                                    });
    table.add_with_args<ThreadArgs>("delete_chat_thread", RunMode::Task,
                                    [](CommandContext& context, const ThreadArgs& args) -> CommandResult {
                                        auto pool = pool_of(context, "delete_chat_thread");
                                        if (!pool) return std::unexpected(pool.error());
                                        auto done = chat::delete_chat_thread(**pool, args.thread_id);
                                        if (!done) return error_text(done.error());
                                        return core::Json(nullptr);
                                    });
    table.add_with_args<ThreadArgs>("export_chat_thread", RunMode::Task,
                                    [](CommandContext& context, const ThreadArgs& args) -> CommandResult {
                                        auto pool = pool_of(context, "export_chat_thread");
                                        if (!pool) return std::unexpected(pool.error());
                                        auto document = chat::export_chat_thread(**pool, args.thread_id);
                                        if (!document) return error_text(document.error());
                                        return core::Json(*document);
                                    });
}

}  // namespace lumora::commands
