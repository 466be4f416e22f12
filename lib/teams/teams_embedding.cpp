#include "teams/teams_embedding.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "embeddings/chunk_tokenizer.h"
#include "embeddings/embedding_generator.h"
#include "embeddings/embedding_processor.h"
#include "embeddings/token_window_chunker.h"
#include "log/logger.h"
#include "store/connection.h"
#include "store/db_pool.h"
#include "store/embedding_rows.h"
#include "store/fts_heads.h"
#include "store/fts_query.h"
#include "store/source_type.h"
#include "store/table_storage.h"
#include "teams/teams_sql.h"

namespace lumora::teams {

namespace {

constexpr std::string_view embedding_log = "teams";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct CurrentMessage {
    std::int64_t local_id = 0;
    std::string basis;  // empty when the message no longer has the body read
};

// The message's row number and its basis while it still has `read_body`; nullopt when it is not stored (or cannot
// be read).
std::optional<CurrentMessage> read_current(store::DbPool& pool, const std::string& id, std::string_view read_body) {
    auto rowid = sql::rows(pool, "SELECT rowid FROM teams_messages WHERE id = ?", {id});
    if (!rowid || rowid->empty()) return std::nullopt;
    CurrentMessage current{.local_id = sql::integer(rowid->front(), 0)};
    auto basis = embeddings::basis_of_read_value(pool, store::SourceType::TeamsMessage, current.local_id, id,
                                                 "SELECT COUNT(*) FROM teams_messages WHERE rowid = ? AND "
                                                 "body_content IS ?",
                                                 read_body);
    if (!basis) return std::nullopt;
    current.basis = std::move(*basis);
    return current;
}

}  // namespace

std::uint64_t embed_teams_message(store::DbPool& pool, const graph::AccountFence& fence, const TeamsEmbedder& embedder,
                                  std::string_view message_id, std::string_view text, std::string_view read_body) {
    if (text.empty()) return 0;
    if (!embedder.tokenizer || !embedder.generator) return 0;
    log::debug(embedding_log, fmt::format("Starting chunking for message {} ({} chars)", message_id, text.size()));
    // The chunk rows carry the message's row number, as the pipeline's do. The basis is read before the body is
    // compared, so a rewrite between the two reads is seen as one.
    const std::string id(message_id);
    const auto current = read_current(pool, id, read_body);
    if (!current) {
        log::warn(embedding_log, fmt::format("Message {} is not stored; nothing embedded", message_id));
        return 0;
    }
    if (current->basis.empty()) {
        log::info(embedding_log, fmt::format("Message {} changed before it was embedded; nothing stored", message_id));
        return 0;
    }
    const std::int64_t local_id = current->local_id;

    const auto chunking_started = std::chrono::steady_clock::now();
    const auto windows = embeddings::chunk_by_token_windows(*embedder.tokenizer, text);
    if (windows.empty()) {
        log::debug(embedding_log, "No chunks generated (empty content)");
        return 0;
    }
    log::debug(embedding_log, fmt::format("Generated {} chunks for message {} in {:.2f}s", windows.size(), message_id,
                                   seconds_since(chunking_started)));
    const auto embedding_started = std::chrono::steady_clock::now();
    std::vector<embeddings::EmbeddedChunk> chunks;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        auto vector = embedder.generator->embed(windows[i].text);
        if (!vector || !embeddings::is_storable_vector(*vector, embedder.generator->dimension())) {
            log::warn(embedding_log, fmt::format("Failed to generate embedding for chunk {}: {}", i,
                                          vector ? "the vector is not storable" : vector.error().message()));
            continue;
        }
        embeddings::EmbeddedChunk chunk;
        chunk.text = windows[i].text;
        chunk.chunk_index = i;
        chunk.start_token = windows[i].start_token;
        chunk.end_token = windows[i].end_token;
        chunk.embedding = std::move(*vector);
        chunks.push_back(std::move(chunk));
    }
    if (chunks.empty()) return 0;
    // Held over the chunk rows and the mark, so that a change of owner comes before both or after both.
    auto held = fence.hold();
    if (!held) {
        log::info(embedding_log, fmt::format("Embeddings of message {} not stored: {}", message_id, held.error().message()));
        return 0;
    }
    // Marked with its chunks, and only while the message still holds what its text was made from: one rewritten
    // meanwhile keeps what its writer left (pending, for the next round).
    const store::EmbeddingJob job{.content_id = id,
                                  .local_id = local_id,
                                  .source_type = store::SourceType::TeamsMessage,
                                  .basis = current->basis};
    auto stored = embeddings::replace_item_rows(
        pool, id, store::SourceType::TeamsMessage, local_id, chunks, embedder.generator->dimension(),
        [&](store::Connection& c) { return store::mark_embedded_if_current(c, job); });
    if (!stored) {
        log::warn(embedding_log, fmt::format("Failed to store embeddings for message {}: {}", message_id,
                                      stored.error().message()));
        return 0;
    }
    if (!*stored) {
        log::info(embedding_log, fmt::format("Message {} changed while it was embedded; nothing stored", message_id));
        return 0;
    }
    log::debug(embedding_log, fmt::format("Message {} complete: {} embeddings in {:.2f}s", message_id, chunks.size(),
                                   seconds_since(embedding_started)));
    return chunks.size();
}

std::int64_t delete_teams_message_embeddings(store::DbPool& pool, std::string_view message_id) {
    const std::int64_t before =
        sql::count(pool, "SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'TeamsMessage' AND content_id = ?",
                   {message_id})
            .value_or(0);
    // Vector and keyword rows go with their chunks, in one transaction.
    (void)store::delete_content_embeddings(pool, message_id, teams_message_source);
    (void)sql::execute(pool, "UPDATE teams_messages SET has_embeddings = 0 WHERE id = ?", {message_id});
    return before;
}

core::Result<std::int64_t> rebuild_teams_fts_entries(store::DbPool& pool) {
    // Only the keyword rows that differ from their chunks are rewritten, a batch of rows a transaction.
    auto count = store::sync_fts_rows_of_type(pool, "TeamsMessage");
    if (!count) return core::fail(fmt::format("Failed to rebuild Teams FTS index: {}", count.error().message()));
    log::info(embedding_log, fmt::format("Teams FTS index rebuilt with {} entries", *count));
    return *count;
}

std::string quoted_fts_query(std::string_view query) {
    const std::string words = store::build_fts_or_query(query);
    std::string out;
    std::size_t start = 0;
    constexpr std::string_view separator = " OR ";
    while (start <= words.size() && !words.empty()) {
        const std::size_t end = words.find(separator, start);
        const std::string_view word =
            std::string_view(words).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!out.empty()) out += " OR ";
        out += '"';
        for (char c : word) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
        if (end == std::string::npos) break;
        start = end + separator.size();
    }
    return out;
}

}  // namespace lumora::teams
