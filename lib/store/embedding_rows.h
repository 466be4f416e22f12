// Removing the retrieval rows of indexed items: an item's chunk rows, their vector rows and its full-text rows,
// identified by (content id, source-type text). The three deletes of one item run in one transaction, vectors and
// full-text rows first (both are found through the chunk rows: the full-text row id is the chunk id), so an item
// is removed whole or not at all.
// Thread-safety: each call borrows one pool connection at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db_pool.h"

namespace lumora::store {

// The number of chunk rows deleted; errors are EmbeddingError::Database.
core::Result<std::uint64_t> delete_content_embeddings(DbPool& pool, std::string_view content_id,
                                                      std::string_view source_type);
core::Result<std::uint64_t> delete_content_embeddings(Connection& connection, std::string_view content_id,
                                                      std::string_view source_type);

// Removes the vector and full-text rows of these chunks (point deletes by their keys), inside the caller's
// transaction and before the chunk rows themselves go. Errors are the database's.
core::Result<void> delete_vector_and_text_rows(Connection& connection, std::span<const std::int64_t> chunk_ids);

// `delete_content_embeddings` for each id in order; a failure is logged and the next id is tried. Returns the total
// number of chunk rows deleted; an empty list touches nothing.
std::uint64_t clear_embeddings_for_contents(DbPool& pool, std::span<const std::string> content_ids,
                                            std::string_view source_type);

}  // namespace lumora::store
