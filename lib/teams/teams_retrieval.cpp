/*
 * Switches retrieval on or off for one chat or channel and creates, renews or removes the chunks
 * of its stored messages. Both entry points first turn the conversation kind into a word that
 * picks the message rows, then pass the message ids on to the embedding helpers. Switching off
 * clears marks and chunks at once, while switching on creates none: that takes a separate Generate
 * or Regenerate run. The conversation id is bound as a parameter throughout, and only fixed names
 * are formatted into the SQL.
 */
#include "teams/teams_retrieval.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "log/logger.h"
#include "store/embedding_rows.h"
#include "store/teams_text.h"
#include "teams/teams_lists.h"
#include "teams/teams_sql.h"

namespace lumora::teams {

namespace {

constexpr std::string_view retrieval_log = "teams";

// The word is more than a label: it is compared with source_type in the SQL of both functions
// below, so changing it would make those queries match no stored message.
std::string_view kind_name(Conversation kind) { return kind == Conversation::Chat ? "chat" : "channel"; }

}  // namespace

core::Result<void> set_conversation_rag_enabled(store::DbPool& pool, Conversation kind, std::string_view id,
                                                bool enabled) {
    const std::string_view name = kind_name(kind);
    log::info(retrieval_log, fmt::format("Setting {} {} RAG enabled: {}", name, id, enabled));
    // A table name cannot be a bound parameter, so it is chosen from two fixed strings. If the
    // update fails, the function returns before any mark or chunk is touched.
    const std::string table = kind == Conversation::Chat ? "teams_chats" : "teams_channels";
    if (auto updated = sql::execute(pool, fmt::format("UPDATE {} SET include_in_rag = ? WHERE id = ?", table),
                                    {enabled ? 1 : 0, id});
        !updated) {
        return core::fail(fmt::format("Failed to update {} RAG status: {}", name, updated.error().message()));
    }
    if (enabled) return {};
    // The ids have to be collected before the marks are cleared, because this query finds the
    // messages by has_embeddings = 1 and would return nothing afterwards. With 500 stored messages
    // of which 30 are marked, 30 ids are read.
    auto rows = sql::rows(pool,
                          fmt::format("SELECT id FROM teams_messages WHERE source_type = '{}' AND source_id = ? "
                                      "AND has_embeddings = 1",
                                      name),
                          {id});
    // The flag is already written here, so a failed read ends in success just as an empty list
    // does.
    if (!rows || rows->empty()) return {};
    std::vector<std::string> ids;
    for (const auto& row : *rows) ids.push_back(sql::text(row, 0));
    // The marks first: a message is never marked embedded once its chunks are gone.
    (void)sql::execute(pool,
                       fmt::format("UPDATE teams_messages SET has_embeddings = 0 WHERE source_type = '{}' AND "
                                   "source_id = ?",
                                   name),
                       {id});
    (void)store::clear_embeddings_for_contents(pool, ids, teams_message_source);
    log::info(retrieval_log, fmt::format("Cleaned up embeddings for {} messages in disabled {} {}", ids.size(), name, id));
    return {};
}

core::Result<std::int64_t> run_conversation_embeddings(store::DbPool& pool, const TeamsEmbedder* embedder,
                                                       Conversation kind, EmbeddingRun run, std::string_view id) {
    const std::string_view name = kind_name(kind);
    const bool chat = kind == Conversation::Chat;
    switch (run) {
    case EmbeddingRun::Generate:
        log::info(retrieval_log, fmt::format("Generating embeddings for {}: {}", name, id));
        break;
    case EmbeddingRun::Regenerate:
        log::info(retrieval_log, fmt::format("Regenerating all embeddings for {}: {}", name, id));
        break;
    case EmbeddingRun::Delete:
        log::info(retrieval_log, fmt::format("Deleting all embeddings for {}: {}", name, id));
        break;
    }
    // Delete needs no embedder and may be called with null. For the other two runs this test comes
    // before any query, and it is what allows *embedder to be dereferenced in the loop below.
    if (run != EmbeddingRun::Delete && (embedder == nullptr || !embedder->generator || !embedder->tokenizer)) {
        return core::fail("Embeddings manager not available");
    }
    const auto fence = graph::AccountFence::current();  // before the messages are read
    std::string statement;
    // The three runs differ in the rows they select. Take a chat with a marked message, an
    // unmarked one, and an unmarked one with an empty body: Delete selects 3, Regenerate the 2
    // with a body, Generate only the unmarked one with a body.
    if (run == EmbeddingRun::Delete) {
        statement = fmt::format("SELECT id FROM teams_messages WHERE source_type = '{}' AND source_id = ?", name);
    } else if (run == EmbeddingRun::Regenerate) {
        statement = fmt::format(
            "SELECT id, body_content FROM teams_messages WHERE source_type = '{}' AND source_id = ? "
            "AND body_content IS NOT NULL AND body_content != ''",
            name);
    } else {
        // A NULL mark counts as not embedded. Channels get a further condition, built for the
        // alias "m", which must match the alias in this statement.
        statement = fmt::format(
            "SELECT m.id, m.body_content FROM teams_messages m WHERE m.source_type = '{}' AND m.source_id = ? "
            "AND COALESCE(m.has_embeddings, 0) = 0 AND m.body_content IS NOT NULL AND m.body_content != ''{}",
            name, chat ? std::string() : " AND " + content_message_condition("m"));
    }
    auto rows = sql::rows(pool, statement, {id});
    if (!rows) return core::fail(fmt::format("Failed to fetch messages: {}", rows.error().message()));

    std::int64_t total = 0;
    if (run == EmbeddingRun::Delete) {
        for (const auto& row : *rows) total += delete_teams_message_embeddings(pool, sql::text(row, 0));
    } else {
        // The format string is picked at run time, hence fmt::runtime; both variants must take the
        // same two arguments in the same order.
        log::info(retrieval_log, fmt::format(fmt::runtime(run == EmbeddingRun::Generate ? "Found {} messages without embeddings in {}"
                                                                    : "Found {} messages to regenerate embeddings in {}"),
                                      rows->size(), name));
        for (const auto& row : *rows) {
            const std::string message_id = sql::text(row, 0);
            const std::string body = sql::text(row, 1);
            const std::string text = store::teams_message_to_text(body);
            // A body that passed the SQL test can still yield no text. Such a message is skipped
            // with its mark and any old chunks unchanged, so a later Generate selects it again if
            // it was unmarked.
            if (text.empty()) continue;
            // Replacing the rows removes the old ones in the same transaction; a message whose new text cannot be
            // embedded at all keeps what it had.
            total += static_cast<std::int64_t>(embed_teams_message(pool, fence, *embedder, message_id, text, body));
        }
    }
    (void)rebuild_teams_fts_entries(pool);
    // The two numbers measure different things: total adds up chunks, while rows->size() counts
    // the selected messages, including those skipped for lack of text. Three messages giving 2, 0
    // and 4 chunks are logged as 6 embeddings for 3 messages.
    switch (run) {
    case EmbeddingRun::Generate:
        log::info(retrieval_log, fmt::format("Generated {} embeddings for {} messages in {}", total, rows->size(), name));
        break;
    case EmbeddingRun::Regenerate:
        log::info(retrieval_log, fmt::format("Regenerated {} embeddings for {} messages in {}", total, rows->size(), name));
        break;
    case EmbeddingRun::Delete:
        log::info(retrieval_log, fmt::format(fmt::runtime(chat ? "Deleted {} embeddings from chat {}" : "Deleted {} embeddings for channel {}"),
                                      total, id));
        break;
    }
    return total;
}

}  // namespace lumora::teams
