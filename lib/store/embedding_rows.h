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
#include "store/bulk_removal.h"
#include "store/db_pool.h"

namespace lumora::store {

// The number of chunk rows deleted; errors are EmbeddingError::Database.
core::Result<std::uint64_t> delete_content_embeddings(DbPool& pool, std::string_view content_id,
                                                      std::string_view source_type);
core::Result<std::uint64_t> delete_content_embeddings(Connection& connection, std::string_view content_id,
                                                      std::string_view source_type);

// The chunk rows of one item with their vector and full-text rows, inside the caller's transaction (so they go
// with the item's own row). Returns the number of chunk rows deleted; errors are the database's.
core::Result<std::uint64_t> delete_content_chunks(Connection& connection, std::string_view content_id,
                                                  std::string_view source_type);

// Removes the vector and full-text rows of these chunks (one statement a table, by their keys), inside the caller's
// transaction and before the chunk rows themselves go. Errors are the database's.
core::Result<void> delete_vector_and_text_rows(Connection& connection, std::span<const std::int64_t> chunk_ids);

// Items per slice of a bulk removal (a transaction takes slices for a bounded time, store/bulk_removal.h): small,
// so the bound is kept closely even where an item has many chunks.
inline constexpr std::size_t removal_slice_items = 25;

// One transaction's share of a bulk removal, inside the caller's transaction: at most `limit` of the items that
// `pick` names (a SELECT whose first column is the item's content id, asked again by every batch, so it must name
// only rows still there) go with their chunks, each row deleted by `remove` (its `?`s: the id, then `params`). An item's chunks and
// row go together, so a removal stopped between batches leaves only whole items. Returns how many were picked:
// fewer than `limit` means nothing is left. Fails when a picked row did not go (the next batch would pick it again).
core::Result<std::size_t> remove_content_batch(Connection& connection, std::string_view pick,
                                               std::span<const Param> params, std::string_view remove,
                                               std::string_view source_type, std::size_t limit = removal_slice_items);

// The chunks of each item in order, with their vector and keyword rows, in transactions bounded by time with a
// pause between them (store/bulk_removal.h); an item whose rows do not go is logged and left whole, and the next
// is tried. Returns the total number of chunk rows deleted; an empty list touches nothing.
std::uint64_t clear_embeddings_for_contents(DbPool& pool, std::span<const std::string> content_ids,
                                            std::string_view source_type, const BatchPacing& pacing = {});

}  // namespace lumora::store
