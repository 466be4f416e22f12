/*
 * Reads and writes the chat threads and their messages, each call borrowing one connection from
 * the pool for its own duration. Rows become plain structs by column name, and the first failure
 * of a borrow, a query or a column read ends the call with that error through TRY. The two message
 * loaders share one column list and one row converter, so they fill the same fields. The paged
 * loader uses a single condition on (created_at, id) both to cut its window and to count what lies
 * before it.
 */
#include "store/chat_store.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

namespace lumora::store {

// The record is built on the first call and the same object is returned afterwards; C++ lets only
// one thread do that first initialization.
const core::json::Record<ChatThread>& json_record(core::json::Tag<ChatThread>) {
    using core::json::field;
    static const core::json::Record<ChatThread> record(
        "ChatThread", field("id", &ChatThread::id), field("title", &ChatThread::title),
        field("created_at", &ChatThread::created_at), field("updated_at", &ChatThread::updated_at),
        field("source", &ChatThread::source), field("scheduled_task_id", &ChatThread::scheduled_task_id));
    return record;
}

// Cut to whole seconds, so two writes within one second can get equal times.
std::int64_t unix_time_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

core::Result<std::vector<ChatThread>> list_chat_threads(DbPool& pool) {
    auto connection = TRY(pool.acquire());
    // Columns are looked up by name below, so their order in the table does not matter.
    const auto rows = TRY(connection->fetch_all("SELECT * FROM chat_threads ORDER BY updated_at DESC LIMIT 50"));
    std::vector<ChatThread> threads;
    threads.reserve(rows.size());
    for (const auto& row : rows) {
        ChatThread thread;
        thread.id = TRY(row.get<std::int64_t>("id"));
        thread.title = TRY(row.get<std::string>("title"));
        thread.created_at = TRY(row.get<std::int64_t>("created_at"));
        thread.updated_at = TRY(row.get<std::int64_t>("updated_at"));
        thread.source = TRY(row.get<std::string>("source"));
        thread.scheduled_task_id = TRY(row.get<std::optional<std::string>>("scheduled_task_id"));
        threads.push_back(std::move(thread));
    }
    return threads;
}

core::Result<bool> chat_thread_exists(DbPool& pool, std::int64_t thread_id) {
    auto connection = TRY(pool.acquire());
    const auto row = TRY(connection->fetch_optional("SELECT 1 FROM chat_threads WHERE id = ?", {thread_id}));
    return row.has_value();
}

namespace {

// Every name that message_rows asks for must stand in this list.
constexpr std::string_view kMessageColumns = "id, thread_id, role, content, created_at, metadata";

core::Result<std::vector<ChatMessageRow>> message_rows(const std::vector<Row>& rows) {
    std::vector<ChatMessageRow> messages;
    messages.reserve(rows.size());
    for (const auto& row : rows) {
        ChatMessageRow message;
        message.id = TRY(row.get<std::int64_t>("id"));
        message.thread_id = TRY(row.get<std::int64_t>("thread_id"));
        message.role = TRY(row.get<std::string>("role"));
        message.content = TRY(row.get<std::string>("content"));
        message.created_at = TRY(row.get<std::int64_t>("created_at"));
        message.metadata = TRY(row.get<std::optional<std::string>>("metadata"));
        messages.push_back(std::move(message));
    }
    return messages;
}

}  // namespace

core::Result<std::vector<ChatMessageRow>> load_thread_messages(DbPool& pool, std::int64_t thread_id) {
    auto connection = TRY(pool.acquire());
    const auto rows = TRY(connection->fetch_all(
        fmt::format("SELECT {} FROM chat_messages WHERE thread_id = ? ORDER BY created_at ASC, id ASC", kMessageColumns),
        {thread_id}));
    return message_rows(rows);
}

core::Result<ThreadWindow> load_thread_window(DbPool& pool, std::int64_t thread_id, std::int64_t limit,
                                              std::optional<std::int64_t> before_id) {
    auto connection = TRY(pool.acquire());
    // The thread's order is (created_at, id); the window ends just before `before_id`'s place in it, or at the end.
    std::int64_t end_at = INT64_MAX;
    // With both bounds at the maximum, the condition below needs no separate form for a window at
    // the thread's end.
    std::int64_t end_id = INT64_MAX;
    if (before_id) {
        const auto found = TRY(connection->fetch_optional(
            "SELECT created_at FROM chat_messages WHERE id = ? AND thread_id = ?", {*before_id, thread_id}));
        if (!found) return core::fail(fmt::format("Message {} not found in thread {}", *before_id, thread_id));
        end_at = TRY(found->get<std::int64_t>("created_at"));
        end_id = *before_id;
    }
    // The end time is bound twice. With an end of (100, 7), the messages (99, 12) and (100, 6)
    // pass, while (100, 7) and (100, 8) do not.
    constexpr std::string_view kBefore = "thread_id = ? AND (created_at < ? OR (created_at = ? AND id < ?))";
    // Newest first, so that LIMIT keeps the messages nearest the end. A negative limit is raised
    // to 0 because SQLite reads a negative LIMIT as no limit at all.
    const auto rows = TRY(connection->fetch_all(
        fmt::format("SELECT {} FROM chat_messages WHERE {} ORDER BY created_at DESC, id DESC LIMIT ?", kMessageColumns,
                    kBefore),
        {thread_id, end_at, end_at, end_id, std::max<std::int64_t>(limit, 0)}));
    ThreadWindow window;
    window.messages = TRY(message_rows(rows));
    std::reverse(window.messages.begin(), window.messages.end());
    // The messages before the window's first one; for an empty window (a limit of 0), all before its end.
    if (!window.messages.empty()) {
        // Moving the end to the window's first message lets the same condition count only what is
        // older. With ten messages, a limit of 3 and no before_id, the window holds the last three
        // and the count gives 7.
        end_at = window.messages.front().created_at;
        end_id = window.messages.front().id;
    }
    const auto count = TRY(connection->fetch_one(fmt::format("SELECT COUNT(*) FROM chat_messages WHERE {}", kBefore),
                                                 {thread_id, end_at, end_at, end_id}));
    window.earlier = std::get<std::int64_t>(count.at(0));
    return window;
}

core::Result<std::int64_t> insert_chat_message(DbPool& pool, std::int64_t thread_id, std::string_view role,
                                               std::string_view content, std::int64_t created_at,
                                               const std::optional<std::string>& metadata, const UnixClock& now) {
    auto connection = TRY(pool.acquire());
    // If a later TRY returns early, the transaction's destructor rolls the insert back. It is
    // declared after the connection, so it is destroyed first, while the connection is still
    // borrowed.
    auto transaction = TRY(connection->begin_immediate());
    const auto inserted = TRY(connection->execute(
        "INSERT INTO chat_messages (thread_id, role, content, created_at, metadata) VALUES (?, ?, ?, ?, ?)",
        {thread_id, role, content, created_at, metadata}));
    // The time comes from the clock and not from created_at, so a message stored with an older
    // time still marks its thread as just updated.
    TRY(connection->execute("UPDATE chat_threads SET updated_at = ? WHERE id = ?", {now(), thread_id}));
    TRY(transaction.commit());
    return inserted.last_insert_rowid;
}

}  // namespace lumora::store
