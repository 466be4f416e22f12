// The retrieval rows of one mirrored e-mail: its body cut into token windows (1500 tokens, 150 shared with the
// window before), each embedded as a document and stored as a chunk row, a vector row and a keyword row — the same
// three rows, written by the same routine, as the indexing pipeline writes for mail (source type "Email", content
// id the Graph message id, local id the `emails` row id, keyword row id the chunk id). An e-mail's rows are replaced
// in one transaction, so a search never sees half of an e-mail, and its `has_embeddings` mark follows its rows.
//
// The mail keyword rows can also be brought to the chunk rows (`rebuild_email_fts`): the rows that differ are
// rewritten, a batch of rows a transaction, so that other writers never wait long.
//
// Thread-safety: functions over thread-safe handles; each call borrows one pool connection at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "graph/account_fence.h"
#include "embeddings/chunk_tokenizer.h"
#include "embeddings/embedding_generator.h"
#include "store/db_pool.h"

namespace lumora::mail {

// What cutting and embedding an e-mail needs: the tokenizer the windows are counted in and the embedding model.
struct MailEmbedder {
    std::shared_ptr<const embeddings::ChunkTokenizer> tokenizer;
    std::shared_ptr<embeddings::EmbeddingGenerator> generator;
};

// Bodies shorter than this many bytes are not indexed.
inline constexpr std::size_t min_indexed_body_bytes = 20;

// Embeds `text` window by window and stores the windows that embedded, in place of the e-mail's old rows. A window
// whose embedding fails is left out (one WARN line) and the others keep their own indexes. Returns the number of
// windows stored; 0 (rows untouched) for a short or empty text, when no window embedded, or when storing failed.
// The rows and the e-mail's mark are written under a hold of `fence`, taken by the caller before it read the e-mail:
// once another account took the data over, nothing is stored (0). `text` is the `body_content` the caller read from
// the row `local_id`: an e-mail that no longer has it, or that is rewritten while it is embedded, gets nothing (0).
std::uint64_t embed_email_content(store::DbPool& pool, const graph::AccountFence& fence, const MailEmbedder& embedder,
                                  std::string_view message_id, std::int64_t local_id, std::string_view text);

// Removes the e-mail's chunk, vector and keyword rows (one transaction) and clears its `has_embeddings` mark.
// Returns the number of chunk rows it had; 0 when it had none or the database failed.
std::uint64_t delete_email_embeddings(store::DbPool& pool, std::string_view message_id);

// Replaces every mail keyword row by one per mail chunk row (keyword row id = chunk id), in one transaction, and
// returns their number. Errors: "Failed to clear Email FTS index: {}", "Failed to populate Email FTS index: {}",
// "Failed to count Email FTS entries: {}"; after an error the old keyword rows are still in place.
core::Result<std::int64_t> rebuild_email_fts(store::DbPool& pool);

}  // namespace lumora::mail
