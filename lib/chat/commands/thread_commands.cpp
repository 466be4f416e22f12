#include "chat/commands/thread_commands.h"

#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "chat/commands/turn_metadata.h"
#include "chat/prompts/user_commands.h"
#include "core/json/json_value.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/text/local_zone.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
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

// The word the window shows beside an answer the user stopped.
constexpr std::string_view kStoppedTurnText = "Detenido";

// The mark under an answer row, as the window shows it: the failure sentence of a failed or cut-off answer, the
// stop of a stopped one, nothing for an answer that completed.
std::optional<std::string> turn_mark(const store::ChatMessageRow& message) {
    if (message.role != "assistant" || !message.metadata) return std::nullopt;
    auto parsed = core::json::parse_value(*message.metadata);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto status = parsed->find("status");
    if (status == parsed->end() || !status->is_string()) return std::nullopt;
    if (status->get<std::string>() == "cancelled") return "⏹️ " + std::string(kStoppedTurnText);
    if (status->get<std::string>() != "error") return std::nullopt;
    const auto error = parsed->find("error");
    return "⚠️ " + failed_turn_sentence(error != parsed->end() && error->is_string() ? error->get<std::string>() : "");
}

// Each line of `text` as a Markdown quote.
std::string as_markdown_quote(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += line.empty() ? ">\n" : "> " + std::string(line) + "\n";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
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
        if (const auto mark = turn_mark(message)) {
            if (!core::trim(message.content).empty()) out += "\n\n";
            out += as_markdown_quote(*mark);
        }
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

core::Result<std::int64_t> mark_interrupted_turns(store::DbPool& pool) {
    const std::string metadata = core::json::write_sorted(
        error_answer_metadata({}, {}, {}, std::string(kInterruptedTurnText)));
    // Whether a row's metadata carries the running mark; a text that is not JSON does not (CASE keeps json_extract
    // from reading it), and the LIKE spares the parse of every other row.
    const auto running_of = [](std::string_view column) {
        return fmt::format(
            "({0} LIKE '%\"{1}\"%' AND CASE WHEN json_valid({0}) THEN json_extract({0}, '$.{1}') END = 1)", column,
            kTurnRunningKey);
    };
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(connection->begin_immediate());
    // A thread's last message is the newest by (created_at, id), the order the thread is read in. The mark takes
    // the question's second; its larger id sorts it after the question. The thread's place in the list is kept.
    // Only a question still carrying the running mark was cut off: a stop leaves its question unanswered too.
    const auto done = TRY(transaction.connection().execute(
        fmt::format(
            "INSERT INTO chat_messages (thread_id, role, content, created_at, metadata) "
            "SELECT q.thread_id, 'assistant', '', q.created_at, ? FROM chat_messages q "
            "WHERE q.role = 'user' AND {} AND NOT EXISTS (SELECT 1 FROM chat_messages later "
            "WHERE later.thread_id = q.thread_id "
            "AND (later.created_at > q.created_at OR (later.created_at = q.created_at AND later.id > q.id)))",
            running_of("q.metadata")),
        {metadata}));
    // Every running mark left by the last run goes, marked or answered (an answer stored just before the end).
    TRY(transaction.connection().execute(
        fmt::format("UPDATE chat_messages SET metadata = NULLIF(json_remove(metadata, '$.{0}'), '{{}}') "
                    "WHERE role = 'user' AND {1}",
                    kTurnRunningKey, running_of("metadata"))));
    TRY(transaction.commit());
    if (done.rows_affected > 0)
        log::info("chat", fmt::format("Marked {} answer(s) cut off by the last close as not completed", done.rows_affected));
    return static_cast<std::int64_t>(done.rows_affected);
}

}  // namespace lumora::chat
