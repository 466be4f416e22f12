// The unified retrieval tables: `unified_embeddings` (one row per chunk: text, position, vector blob),
// `unified_chunks_fts` (FTS5 over the chunk texts) and `unified_vec_embeddings` (sqlite-vec `vec0` table of the
// vectors, keyed by the chunk row's id, with the source type as a metadata column for filtered searches).
// `ensure_unified_embeddings_schema` creates what is missing, migrates outdated tables and restores the invariant
// "one vector row per chunk row": it removes vector rows whose chunk is gone and backfills vectors of chunks that
// have none, skipping (and logging) stored vectors that are not exactly 384 floats.
// Thread-safety: each call borrows one pool connection (or uses the one given).
#pragma once

#include "core/error.h"
#include "store/db_pool.h"
#include "store/vector_signs.h"

namespace lumora::store {

// Errors are EmbeddingError::Database (see embedding_error.h).
core::Result<void> ensure_unified_embeddings_schema(DbPool& pool);
core::Result<void> ensure_unified_embeddings_schema(Connection& connection);
// Its two halves: the tables (quick), and the comparison of the vector rows with the chunk rows and of the sign
// index with the vector rows (a scan of each, seconds at a million chunks, more when something is rebuilt).
// `signing` is how the sign index is re-signed when it must be (the background upkeep pauses between batches).
core::Result<void> ensure_unified_embeddings_tables(Connection& connection);
core::Result<void> reconcile_unified_vectors(Connection& connection, const ResignOptions& signing = {});

}  // namespace lumora::store
