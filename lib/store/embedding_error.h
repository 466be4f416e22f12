// EmbeddingError: the error codes of the embeddings layer and of the retrieval tables' operations, with their texts:
// Database "Database error: {}" (wrapping an SQL error, whose own cause stays the cause), Model "Model error: {}",
// Chunking "Chunking error: {}", ContentNotFound "Content not found: {type} {id}", EmptyContent "Empty content:
// cannot generate embeddings", Cancelled "Processing cancelled", QueueFull "Queue full: {} items pending",
// InvalidDimension "Invalid embedding dimension: expected {}, got {}", Storage "Storage error: {}", Timeout
// "Timeout processing: {}". Database, QueueFull, Storage and Timeout are worth another attempt; Cancelled is
// neither transient nor permanent.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "store/source_type.h"

namespace lumora::store {

enum class EmbeddingError {
    Database,
    Model,
    Chunking,
    ContentNotFound,
    EmptyContent,
    Cancelled,
    QueueFull,
    InvalidDimension,
    Storage,
    Timeout,
};

core::Error embedding_database_error(const core::Error& sql_error);
core::Error embedding_storage_error(std::string_view text);
core::Error embedding_model_error(std::string_view text);
core::Error embedding_chunking_error(std::string_view text);
core::Error embedding_content_not_found(SourceType type, std::string_view content_id);
core::Error embedding_empty_content();
core::Error embedding_cancelled();
core::Error embedding_queue_full(std::uint64_t pending);
core::Error embedding_invalid_dimension(std::uint64_t expected, std::uint64_t got);
core::Error embedding_timeout(std::string_view content_id);

// Whether another attempt may succeed (Database, QueueFull, Storage, Timeout), and whether the item itself cannot
// be embedded (Model, Chunking, ContentNotFound, EmptyContent, InvalidDimension).
bool is_transient_embedding_error(const core::Error& error);
bool is_permanent_embedding_error(const core::Error& error);

// `result`, with a failure turned into EmbeddingError::Database.
template <class T>
core::Result<T> database_result(core::Result<T> result) {
    if (!result) {
        return core::fail(embedding_database_error(result.error()));
    }
    return result;
}

}  // namespace lumora::store
