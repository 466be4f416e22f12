// The chat thread operations behind the thread list: create, rename, delete, read the tracing switch, and export a
// thread as a Markdown document. Listing and reading messages are the chat store's (store/chat_store.h).
//
// Thread-safety: each call borrows pool connections one at a time; nothing is shared between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/chat_store.h"
#include "store/db_pool.h"

namespace lumora::chat {

// Inserts a thread with the title unchanged (source "user"); returns its id.
core::Result<std::int64_t> create_chat_thread(store::DbPool& pool, std::string_view title, std::int64_t now);

// Sets the title and moves the thread to the top of the list; an unknown id changes nothing and succeeds.
core::Result<void> rename_chat_thread(store::DbPool& pool, std::int64_t thread_id, std::string_view title,
                                      std::int64_t now);

// Removes the thread with its messages (and, through the foreign keys, its snapshots) in one transaction, so a
// failure leaves both as they were. An unknown id succeeds.
core::Result<void> delete_chat_thread(store::DbPool& pool, std::int64_t thread_id);

// The thread's tracing switch from its `rag_context`; every failure reads as off.
bool thread_trace_status(store::DbPool& pool, std::int64_t thread_id);

// "Thread {} not found"
std::string thread_not_found(std::int64_t thread_id);

// The thread as Markdown: title, creation date in local time ("%d/%m/%Y %H:%M"), then one section per message. An
// answer that failed or was cut off ends with the sentence the window shows for it (failed_turn_sentence), a
// stopped one with the window's "Detenido", as a quote. Fails with `thread_not_found` for an unknown thread, or
// the database error.
core::Result<std::string> export_chat_thread(store::DbPool& pool, std::int64_t thread_id);

// The document for a thread and its messages (pure; `created_at` out of range shows `now` instead).
std::string export_markdown(const store::ChatThread& thread, const std::vector<store::ChatMessageRow>& messages,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The sentence stored on a turn that was cut off by the program's end (a crash, a kill) while it streamed.
inline constexpr std::string_view kInterruptedTurnText =
    "La respuesta no se completó: la aplicación se cerró mientras se generaba.";

// Gives every thread that ends on a user's question still carrying the running mark (kTurnRunningKey: its turn
// never ended) the failed-turn mark, an empty answer row with status "error" and `kInterruptedTurnText`, so the
// window, the export and the model's history all see the turn as not completed; a question a stop left without an
// answer is not marked. Then takes every running mark off. Run once at start-up, before any turn can run; returns
// how many threads were marked.
core::Result<std::int64_t> mark_interrupted_turns(store::DbPool& pool);

}  // namespace lumora::chat
