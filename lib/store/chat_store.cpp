#include "store/chat_store.h"

#include <chrono>

namespace lumora::store {

const core::json::Record<ChatThread>& json_record(core::json::Tag<ChatThread>) {
    using core::json::field;
    static const core::json::Record<ChatThread> record(
        "ChatThread", field("id", &ChatThread::id), field("title", &ChatThread::title),
        field("created_at", &ChatThread::created_at), field("updated_at", &ChatThread::updated_at),
        field("source", &ChatThread::source), field("scheduled_task_id", &ChatThread::scheduled_task_id));
    return record;
}

std::int64_t unix_time_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

core::Result<std::vector<ChatThread>> list_chat_threads(DbPool& pool) {
    auto connection = TRY(pool.acquire());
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

core::Result<std::vector<ChatMessageRow>> load_thread_messages(DbPool& pool, std::int64_t thread_id) {
    auto connection = TRY(pool.acquire());
    const auto rows = TRY(connection->fetch_all(
        "SELECT * FROM chat_messages WHERE thread_id = ? ORDER BY created_at ASC, id ASC", {thread_id}));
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

core::Result<std::int64_t> insert_chat_message(DbPool& pool, std::int64_t thread_id, std::string_view role,
                                               std::string_view content, std::int64_t created_at,
                                               const std::optional<std::string>& metadata, const UnixClock& now) {
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(connection->begin_immediate());
    const auto inserted = TRY(connection->execute(
        "INSERT INTO chat_messages (thread_id, role, content, created_at, metadata) VALUES (?, ?, ?, ?, ?)",
        {thread_id, role, content, created_at, metadata}));
    TRY(connection->execute("UPDATE chat_threads SET updated_at = ? WHERE id = ?", {now(), thread_id}));
    TRY(transaction.commit());
    return inserted.last_insert_rowid;
}

}  // namespace lumora::store
