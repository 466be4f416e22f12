// EmbeddingError: the error codes of the retrieval tables' operations, shared with the embeddings layer.
// `Database` wraps an SQL error and reads "Database error: {}"; `Storage` carries a text and reads
// "Storage error: {}". The wrapped error's own cause stays the cause (its text is already in the message).
#pragma once

#include <string_view>

#include "core/error.h"

namespace lumora::store {

enum class EmbeddingError {
    Database,
    Storage,
};

core::Error embedding_database_error(const core::Error& sql_error);
core::Error embedding_storage_error(std::string_view text);

// `result`, with a failure turned into EmbeddingError::Database.
template <class T>
core::Result<T> database_result(core::Result<T> result) {
    if (!result) {
        return core::fail(embedding_database_error(result.error()));
    }
    return result;
}

}  // namespace lumora::store
