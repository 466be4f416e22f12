#include "store/embedding_error.h"

#include <fmt/format.h>

#include "store/db_error.h"

namespace lumora::store {

core::Error embedding_database_error(const core::Error& sql_error) {
    return quoting(EmbeddingError::Database, fmt::format("Database error: {}", sql_error.message()), sql_error);
}

core::Error embedding_storage_error(std::string_view text) {
    return core::Error(EmbeddingError::Storage, fmt::format("Storage error: {}", text));
}

core::Error embedding_model_error(std::string_view text) {
    return core::Error(EmbeddingError::Model, fmt::format("Model error: {}", text));
}

core::Error embedding_chunking_error(std::string_view text) {
    return core::Error(EmbeddingError::Chunking, fmt::format("Chunking error: {}", text));
}

core::Error embedding_content_not_found(SourceType type, std::string_view content_id) {
    return core::Error(EmbeddingError::ContentNotFound,
                       fmt::format("Content not found: {} {}", source_type_name(type), content_id));
}

core::Error embedding_empty_content() {
    return core::Error(EmbeddingError::EmptyContent, "Empty content: cannot generate embeddings");
}

core::Error embedding_cancelled() { return core::Error(EmbeddingError::Cancelled, "Processing cancelled"); }

core::Error embedding_queue_full(std::uint64_t pending) {
    return core::Error(EmbeddingError::QueueFull, fmt::format("Queue full: {} items pending", pending));
}

core::Error embedding_invalid_dimension(std::uint64_t expected, std::uint64_t got) {
    return core::Error(EmbeddingError::InvalidDimension,
                       fmt::format("Invalid embedding dimension: expected {}, got {}", expected, got));
}

core::Error embedding_timeout(std::string_view content_id) {
    return core::Error(EmbeddingError::Timeout, fmt::format("Timeout processing: {}", content_id));
}

bool is_transient_embedding_error(const core::Error& error) {
    return error.is(EmbeddingError::Database) || error.is(EmbeddingError::QueueFull) ||
           error.is(EmbeddingError::Storage) || error.is(EmbeddingError::Timeout);
}

bool is_permanent_embedding_error(const core::Error& error) {
    return error.is(EmbeddingError::Model) || error.is(EmbeddingError::Chunking) ||
           error.is(EmbeddingError::ContentNotFound) || error.is(EmbeddingError::EmptyContent) ||
           error.is(EmbeddingError::InvalidDimension);
}

}  // namespace lumora::store
