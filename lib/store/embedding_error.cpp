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

}  // namespace lumora::store
