// The indexing bookkeeping columns of the source tables (needs_embedding, has_embeddings, embedding_content,
// deleted_locally, ignored, sync_state, and embedding_error and deleted_at for local files) and the schema work of the indexing
// pipeline's set-up, which runs once the embedding model is available.
// Thread-safety: each call borrows one pool connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/extraction_methods.h"
#include "core/error.h"
#include "store/db_pool.h"
#include "store/source_type.h"

namespace lumora::store {

// The `excerpt_method` values that text extraction stores when a PDF could not be turned into text; the
// local-files indexing writes the same constants.
inline constexpr std::string_view excerpt_method_pdf_crashed = extraction_method::pdf_crashed;
inline constexpr std::string_view excerpt_method_pdf_unreadable = extraction_method::pdf_unreadable;
inline constexpr std::string_view excerpt_method_pdf_image_only = extraction_method::pdf_image_only;
inline constexpr std::string_view excerpt_method_vision_error = "vision_error";

// Why embedding is given up for a local file stored without text, from how its text was to be obtained: the PDF
// and image failure codes above have their own texts; "error: {reason}" reads "Extraction failed: {reason}" (the
// files screen shows the reason), "error" alone "Extraction failed"; "skipped: {reason}" (a file left unread on
// purpose) reads as the reason itself; any other method gives nothing.
std::optional<std::string> embedding_error_for(std::string_view excerpt_method);

// The table of a source type ("files" for LocalFile, "calendar_events" for Calendar, …).
std::string_view source_table(SourceType type);

// Adds the bookkeeping columns the source type's table lacks; for LocalFile it then marks the files that can never
// be embedded (nothing to embed, a type the indexer does not embed) and records why extraction failed. Tolerates
// nothing: the first SQL error is returned (a Calendar table no longer exists, so Calendar fails).
core::Result<void> ensure_indexer_columns(DbPool& pool, SourceType type);
core::Result<void> ensure_indexer_columns(Connection& connection, SourceType type);

// The schema work of the pipeline's set-up, in order: Teams messages' columns, the Teams chats' indexing columns,
// e-mail and OneNote columns, the `onedrive_files` table and its index, then OneDrive and local-file columns.
core::Result<void> ensure_pipeline_schema(DbPool& pool);

}  // namespace lumora::store
