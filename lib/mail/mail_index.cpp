#include "mail/mail_index.h"

#include <fmt/format.h>

#include "embeddings/embedding_processor.h"
#include "embeddings/token_window_chunker.h"
#include "log/logger.h"
#include "store/embedding_rows.h"
#include "store/fts_heads.h"
#include "store/source_type.h"
#include "store/table_storage.h"

namespace lumora::mail {

namespace {

constexpr std::string_view rows_log = "email";
constexpr std::string_view email_type = "Email";

void clear_embedded_mark(store::DbPool& pool, std::string_view message_id) {
    auto connection = pool.acquire();
    if (!connection) return;
    (void)(*connection)->execute("UPDATE emails SET has_embeddings = 0 WHERE message_id = ?", {message_id});
}

}  // namespace

std::uint64_t embed_email_content(store::DbPool& pool, const graph::AccountFence& fence, const MailEmbedder& embedder,
                                  std::string_view message_id, std::int64_t local_id, std::string_view text) {
    if (text.size() < min_indexed_body_bytes) return 0;
    if (!embedder.tokenizer || !embedder.generator) return 0;
    const std::string id(message_id);
    // What the mail holds now, while it still has the body `text` is: its rows are marked against this.
    auto basis = embeddings::basis_of_read_value(pool, store::SourceType::Email, local_id, id,
                                                 "SELECT COUNT(*) FROM emails WHERE id = ? AND body_content IS ?", text);
    if (!basis) {
        log::warn(rows_log, fmt::format("Failed to read email {}: {}", message_id, basis.error().message()));
        return 0;
    }
    if (basis->empty()) {
        log::info(rows_log, fmt::format("Email {} changed before it was embedded; nothing stored", message_id));
        return 0;
    }
    log::debug(rows_log, fmt::format("Starting chunking for email {} ({} chars)", message_id, text.size()));
    const auto windows = embeddings::chunk_by_token_windows(*embedder.tokenizer, text);
    if (windows.empty()) {
        log::debug(rows_log, "No chunks generated (empty content)");
        return 0;
    }
    log::debug(rows_log, fmt::format("Generated {} chunks for email {}", windows.size(), message_id));

    // One window at a time, so a window the model refuses costs that window only.
    std::vector<embeddings::EmbeddedChunk> embedded;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        embeddings::TextChunk chunk;
        chunk.text = windows[i].text;
        chunk.chunk_index = i;
        chunk.start_token = windows[i].start_token;
        chunk.end_token = windows[i].end_token;
        auto vectors = embedder.generator->embed_batch({chunk}, core::CancellationToken::never());
        if (!vectors || vectors->size() != 1) {
            const std::string reason = vectors ? std::string("no embedding generated") : vectors.error().message();
            log::warn(rows_log, fmt::format("Failed to generate embedding for chunk {}: {}", i, reason));
            continue;
        }
        embedded.push_back(std::move(vectors->front()));
    }
    if (embedded.empty()) return 0;

    // Held over the chunk rows and the mark, so that a change of owner comes before both or after both.
    auto held = fence.hold();
    if (!held) {
        log::info(rows_log, fmt::format("Embeddings of email {} not stored: {}", message_id, held.error().message()));
        return 0;
    }
    // Marked with its chunks, and only while the mail still holds what was read with its body: one rewritten
    // meanwhile keeps what its writer left (pending, for the next round).
    const store::EmbeddingJob job{
        .content_id = id, .local_id = local_id, .source_type = store::SourceType::Email, .basis = std::move(*basis)};
    auto stored = embeddings::replace_item_rows(
        pool, id, store::SourceType::Email, local_id, embedded, embedder.generator->dimension(),
        [&](store::Connection& c) { return store::mark_embedded_if_current(c, job); });
    if (!stored) {
        log::warn(rows_log, fmt::format("Failed to store embeddings for email {}: {}", message_id,
                                        stored.error().message()));
        return 0;
    }
    if (!*stored) {
        log::info(rows_log, fmt::format("Email {} changed while it was embedded; nothing stored", message_id));
        return 0;
    }
    log::debug(rows_log, fmt::format("Generated {} embeddings for email {}", embedded.size(), message_id));
    return embedded.size();
}

std::uint64_t delete_email_embeddings(store::DbPool& pool, std::string_view message_id) {
    auto deleted = store::delete_content_embeddings(pool, message_id, email_type);
    if (!deleted) return 0;
    clear_embedded_mark(pool, message_id);
    return *deleted;
}

core::Result<std::int64_t> rebuild_email_fts(store::DbPool& pool) {
    // Only the keyword rows that differ from their chunks are rewritten, a batch of rows a transaction.
    auto count = store::sync_fts_rows_of_type(pool, "Email");
    if (!count) return core::fail(fmt::format("Failed to rebuild Email FTS index: {}", count.error().message()));
    log::info(rows_log, fmt::format("Rebuilt Email FTS index with {} entries", *count));
    return *count;
}

}  // namespace lumora::mail
