// The records of one scheduled run in its chat thread: the user message (the task's prompt) and the assistant
// message with its metadata, built from the run's ChatResponse the way an interactive turn stores its answer
// (parts, tool steps, numbered sources, token counts, generated media tags), and written as one transaction that
// also moves the thread's `updated_at`. A run that was cut (finish reason "cancelled") keeps what it had, marked
// with the stopped status ("status":"cancelled") the window shows as "Detenido".
//
// Thread-safety: pure functions apart from the pool they are given.
#pragma once

#include <cstdint>
#include <string>

#include "chat/run/chat_response.h"
#include "core/error.h"

namespace lumora::store {
class DbPool;
}

namespace lumora::scheduler {

struct RunTranscript {
    std::string user_metadata;       // {"source":"cron_scheduler","task_id":…}
    std::string assistant_content;   // the answer followed by the media tags
    std::string assistant_metadata;  // compact, keys in byte order
};

RunTranscript build_run_transcript(const chat::ChatResponse& response, const std::string& task_id);

// Inserts the user message at `created_at` and the assistant message at `created_at` + 1 (so the pair keeps its
// order), then sets the thread's `updated_at` to `now`; all or nothing.
core::Result<void> persist_conversation(store::DbPool& pool, std::int64_t thread_id, const std::string& prompt,
                                        const RunTranscript& transcript, std::int64_t created_at, std::int64_t now);

}  // namespace lumora::scheduler
