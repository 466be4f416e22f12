// The chunk rows of single Teams messages written on the user's request (the retrieval switches and clean-ups of
// the Teams view), in the same shape as the indexing pipeline's: each chunk row carries the message's row number
// as its local id, a document embedding, its vector row and its keyword row, all replaced in one transaction;
// the message's `has_embeddings` mark follows whether chunks are stored. Messages are cut into token windows of
// 1500 tokens overlapping by 150.
//
// Also the rebuild of the Teams entries of the keyword index (in one transaction, so the index is never seen
// empty), and the FTS5 expression of a user's query in which every word is quoted (AND, OR, NOT and NEAR are
// words to find, not operators).
//
// Thread-safety: stateless; the embedder's parts are shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "graph/account_fence.h"

namespace lumora::store {
class DbPool;
}
namespace lumora::embeddings {
class ChunkTokenizer;
class EmbeddingGenerator;
}  // namespace lumora::embeddings

namespace lumora::teams {

inline constexpr std::string_view teams_message_source = "TeamsMessage";

struct TeamsEmbedder {
    std::shared_ptr<const embeddings::ChunkTokenizer> tokenizer;
    std::shared_ptr<embeddings::EmbeddingGenerator> generator;
};

// Replaces the message's chunk rows with the windows of `text` that could be embedded; returns how many were
// stored. A chunk whose embedding fails is skipped (its index stays unused). Nothing is stored, and old rows stay,
// for an empty text, a message that is not stored, or when no chunk could be embedded. Never fails.
// The rows and the mark are written under a hold of `fence` (taken by the caller before it read the message);
// once another account took the data over nothing is stored. `read_body` is the `body_content` the caller made
// `text` from: a message that no longer has it, or that is rewritten while it is embedded, gets nothing (0) and
// stays as its writer left it.
std::uint64_t embed_teams_message(store::DbPool& pool, const graph::AccountFence& fence, const TeamsEmbedder& embedder,
                                  std::string_view message_id, std::string_view text, std::string_view read_body);

// Removes the message's chunk, vector and keyword rows and clears its mark; returns how many chunk rows it had.
// Never fails (a failed count reads as 0).
std::int64_t delete_teams_message_embeddings(store::DbPool& pool, std::string_view message_id);

// Rebuilds the Teams keyword entries from the Teams chunk rows; returns the number of entries afterwards.
// Errors: "Failed to clear Teams FTS index: {}", "Failed to populate Teams FTS index: {}",
// "Failed to count Teams FTS entries: {}".
core::Result<std::int64_t> rebuild_teams_fts_entries(store::DbPool& pool);

// The FTS5 MATCH expression of `query`: its searchable words, each quoted, joined with " OR "; empty when none.
std::string quoted_fts_query(std::string_view query);

}  // namespace lumora::teams
