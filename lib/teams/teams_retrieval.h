// Per chat and per channel: the retrieval switch and the creation, re-creation and removal of the chunk rows of
// its stored messages. Messages are handled one after another; the Teams keyword entries are rebuilt once at the
// end of each embedding operation. Logs under "teams".
//
// Thread-safety: stateless; several operations may run at once on the shared pool.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "teams/teams_embedding.h"

namespace lumora::teams {

enum class Conversation { Chat, Channel };

// Writes the flag; switching off also removes the chunks of the conversation's embedded messages and clears
// their marks. Error: "Failed to update chat RAG status: {}" (or channel).
core::Result<void> set_conversation_rag_enabled(store::DbPool& pool, Conversation kind, std::string_view id,
                                                bool enabled);

enum class EmbeddingRun { Generate, Regenerate, Delete };

// Runs one embedding operation over the conversation's messages and returns the chunk count (stored, or for
// Delete the rows the messages had). `embedder` null: "Embeddings manager not available" (Generate, Regenerate).
// Error: "Failed to fetch messages: {}".
core::Result<std::int64_t> run_conversation_embeddings(store::DbPool& pool, const TeamsEmbedder* embedder,
                                                       Conversation kind, EmbeddingRun run, std::string_view id);

}  // namespace lumora::teams
