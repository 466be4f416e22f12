/*
 * Turns a finished or cut ChatResponse into the texts of two chat messages and stores them.
 * build_run_transcript is pure and touches no database; persist_conversation takes its result and
 * writes both messages and the thread's time in one transaction. Keeping the two apart means that
 * the write lock is not held while the JSON is built.
 */
#include "scheduler/runner/run_records.h"

#include "chat/commands/message_parts.h"
#include "chat/commands/turn_metadata.h"
#include "core/json/json_value.h"
#include "core/json/writer.h"
#include "store/db_pool.h"

namespace lumora::scheduler {

namespace {

constexpr std::string_view kSource = "cron_scheduler";

// An absent value becomes an explicit null, so the key stays in the object.
core::Json optional_text(const std::optional<std::string>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

// Gives each source the same ten keys, whether or not the citation has a location or dates.
core::Json numbered_source(const chat::Citation& citation) {
    core::Json out = core::Json::object();
    out["citation_type"] = std::string(chat::citation_type_name(citation.citation_type));
    out["end_datetime"] = optional_text(citation.end_datetime);
    out["id"] = citation.id;
    out["location"] = optional_text(citation.location);
    out["name"] = citation.name;
    out["origin"] = std::string(chat::citation_origin_name(citation.origin));
    out["path"] = citation.path;
    out["ref_number"] = citation.ref_number;
    out["start_datetime"] = optional_text(citation.start_datetime);
    out["tool_name"] = citation.tool_name;
    return out;
}

}  // namespace

RunTranscript build_run_transcript(const chat::ChatResponse& response, const std::string& task_id) {
    RunTranscript out;
    core::Json user = core::Json::object();
    user["source"] = std::string(kSource);
    user["task_id"] = task_id;
    out.user_metadata = core::json::write_sorted(user);

    // Built once and used twice: to lay out the answer's parts and as the `tool_calls` list, so
    // both show the same ids and stages.
    std::vector<core::Json> steps;
    steps.reserve(response.tool_history.size());
    for (std::size_t i = 0; i < response.tool_history.size(); ++i) {
        core::Json step = core::Json::object();
        step["id"] = response.tool_history[i].id;
        // The position in the tool history, from zero: the third call gets 2.
        step["iteration"] = std::uint64_t(i);
        step["name"] = response.tool_history[i].name;
        // A call the run refused (nobody to approve it) or that failed is stored as such, with why: the thread
        // shows it, not a finished call.
        if (response.tool_history[i].is_error) {
            step["stage"] = "error";
            step["error_message"] = response.tool_history[i].result;
        } else {
            step["stage"] = "complete";
        }
        steps.push_back(std::move(step));
    }
    // The same suffix goes into the parts and onto the end of the stored content, so both forms of
    // the answer name the same media.
    const std::string media = chat::generated_media_suffix(response.generated_images, response.generated_videos);
    const auto parts = chat::answer_parts(response.text_segments, steps, response.reasoning_content, media);

    core::Json meta = core::Json::object();
    // Sources, reasoning, token usage and tool calls are left out when the response has none;
    // `parts`, `source` and `task_id` are written for every run.
    if (!response.citations.empty()) {
        core::Json sources = core::Json::array();
        for (const auto& citation : response.citations) sources.push_back(numbered_source(citation));
        meta["numbered_sources"] = std::move(sources);
    }
    meta["parts"] = core::Json(parts);
    if (response.reasoning_content) meta["reasoning_content"] = *response.reasoning_content;
    meta["source"] = std::string(kSource);
    // A run cut before its end (the program closing) shows as stopped, as a chat turn the user stopped does.
    if (response.finish_reason == "cancelled") meta["status"] = "cancelled";
    meta["task_id"] = task_id;
    if (response.token_usage) meta["token_usage"] = chat::payload_token_usage(*response.token_usage);
    if (!steps.empty()) meta["tool_calls"] = core::Json(steps);
    out.assistant_metadata = core::json::write_sorted(meta);
    out.assistant_content = response.message + media;
    return out;
}

// Each TRY returns at the first error, before the commit is reached, so a failure at the second
// insert does not leave a lone prompt in the thread.
core::Result<void> persist_conversation(store::DbPool& pool, std::int64_t thread_id, const std::string& prompt,
                                        const RunTranscript& transcript, std::int64_t created_at, std::int64_t now) {
    auto connection = TRY(pool.acquire());
    // An immediate transaction takes SQLite's write lock at the start, so a competing writer is
    // met here and not between the two inserts.
    auto transaction = TRY(connection->begin_immediate());
    constexpr std::string_view kInsert =
        "INSERT INTO chat_messages (thread_id, role, content, created_at, metadata) VALUES (?, ?, ?, ?, ?)";
    TRY(transaction.connection().execute(kInsert, {thread_id, "user", prompt, created_at, transcript.user_metadata}));
    // With `created_at` and `now` both 1000, the prompt is stored at 1000, the answer at 1001 and
    // the thread's `updated_at` at 1000.
    TRY(transaction.connection().execute(kInsert, {thread_id, "assistant", transcript.assistant_content,
                                                   created_at + 1, transcript.assistant_metadata}));
    TRY(transaction.connection().execute("UPDATE chat_threads SET updated_at = ? WHERE id = ?", {now, thread_id}));
    return transaction.commit();
}

}  // namespace lumora::scheduler
