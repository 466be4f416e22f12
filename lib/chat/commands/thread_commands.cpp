#include "chat/commands/thread_commands.h"

#include <ctime>

#include <fmt/format.h>

#include "chat/prompts/user_commands.h"
#include "core/text/local_zone.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "log/logger.h"

namespace lumora::chat {

core::Result<std::int64_t> create_chat_thread(store::DbPool& pool, std::string_view title, std::int64_t now) {
    auto connection = TRY(pool.acquire());
    const auto done = TRY(connection->execute(
        "INSERT INTO chat_threads (title, created_at, updated_at) VALUES (?, ?, ?)", {title, now, now}));
    return done.last_insert_rowid;
}

core::Result<void> rename_chat_thread(store::DbPool& pool, std::int64_t thread_id, std::string_view title,
                                      std::int64_t now) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute("UPDATE chat_threads SET title = ?, updated_at = ? WHERE id = ?", {title, now, thread_id}));
    return {};
}

core::Result<void> delete_chat_thread(store::DbPool& pool, std::int64_t thread_id) {
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(connection->begin_immediate());
    TRY(connection->execute("DELETE FROM chat_messages WHERE thread_id = ?", {thread_id}));
    TRY(connection->execute("DELETE FROM chat_threads WHERE id = ?", {thread_id}));
    TRY(transaction.commit());
    return {};
}

bool thread_trace_status(store::DbPool& pool, std::int64_t thread_id) {
    auto connection = pool.acquire();
    if (!connection) return false;
    auto row = (*connection)->fetch_optional("SELECT rag_context FROM chat_threads WHERE id = ?", {thread_id});
    if (!row || !row->has_value()) return false;
    auto rag_context = (*row)->get<std::optional<std::string>>("rag_context");
    if (!rag_context) return false;
    return thread_tracing_enabled(*rag_context);
}

std::string thread_not_found(std::int64_t thread_id) { return fmt::format("Thread {} not found", thread_id); }

namespace {

core::Result<std::optional<store::ChatThread>> find_thread(store::DbPool& pool, std::int64_t thread_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->fetch_optional("SELECT * FROM chat_threads WHERE id = ?", {thread_id}));
    if (!row) return std::optional<store::ChatThread>();
    store::ChatThread thread;
    thread.id = TRY(row->get<std::int64_t>("id"));
    thread.title = TRY(row->get<std::string>("title"));
    thread.created_at = TRY(row->get<std::int64_t>("created_at"));
    thread.updated_at = TRY(row->get<std::int64_t>("updated_at"));
    thread.source = TRY(row->get<std::string>("source"));
    thread.scheduled_task_id = TRY(row->get<std::optional<std::string>>("scheduled_task_id"));
    return std::optional<store::ChatThread>(std::move(thread));
}

// The creation date in local time, from the seconds themselves: a time_point would count nanoseconds and wrap
// past the year 2262. A value the calendar functions cannot hold shows `now` instead.
std::string creation_date(std::int64_t seconds, std::chrono::system_clock::time_point now) {
    constexpr const char* pattern = "%d/%m/%Y %H:%M";
    const auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
    core::refresh_local_zone();
    char text[64];
    if (::localtime_r(&when, &local) != nullptr && std::strftime(text, sizeof text, pattern, &local) > 0) return text;
    return core::format_local(now, pattern);
}

}  // namespace

std::string export_markdown(const store::ChatThread& thread, const std::vector<store::ChatMessageRow>& messages,
                            std::chrono::system_clock::time_point now) {
    std::string out;
    out += "# " + thread.title + "\n\n";
    out += "**Creado:** " + creation_date(thread.created_at, now) + "\n\n";
    out += "---\n\n";
    for (const auto& message : messages) {
        out += message.role == "user" ? "## 👤 Usuario\n\n" : "## 🤖 Asistente\n\n";
        out += message.content;
        out += "\n\n---\n\n";
    }
    return out;
}

core::Result<std::string> export_chat_thread(store::DbPool& pool, std::int64_t thread_id) {
    log::info("chat", fmt::format("Exporting chat thread {}", thread_id));
    // Looked up by id, so an older thread beyond the list's 50 can be exported too.
    auto thread = TRY(find_thread(pool, thread_id));
    if (!thread) return core::fail(thread_not_found(thread_id));
    const auto messages = TRY(store::load_thread_messages(pool, thread_id));
    std::string document = export_markdown(*thread, messages);
    log::info("chat", fmt::format("Thread {} exported successfully ({} characters)", thread_id,
                                  core::char_count(document)));
    return document;
}

}  // namespace lumora::chat
