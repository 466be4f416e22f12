/*
 * Holds the storage code that needs no table of its own: the errors with their fixed message
 * forms, the batch loop and the lookup of a back-end by source type. The batch loop sends each
 * item through the virtual `upsert` and sorts the outcome into the created, updated or failed
 * list. A row that wants embedding also yields a job, so one result tells the caller both what was
 * written and what is left to embed.
 */
#include "store/storage_backend.h"

#include <fmt/format.h>

#include "store/db_error.h"

namespace lumora::store {

// The basis travels with the text, so that whoever stores the chunks can later tell whether the
// row still holds what was embedded.
EmbeddingJob embedding_job_from(const StoredContent& content) {
    return EmbeddingJob{.content_id = content.content_id,
                        .aux_text = content.parent,
                        .text = content.content.value_or(std::string()),
                        .local_id = content.local_id,
                        .priority = 0,
                        .source_type = content.source_type,
                        .title = content.title,
                        .basis = content.basis};
}

core::Error storage_database_error(const core::Error& database_error) {
    return quoting(StorageError::Database, fmt::format("Database error: {}", database_error.message()),
                   database_error);
}

core::Error storage_serialization_error(std::string_view detail) {
    return core::Error(StorageError::Serialization, fmt::format("Serialization error: {}", detail));
}

core::Error content_not_found(SourceType type, std::string_view id) {
    return core::Error(StorageError::ContentNotFound,
                       fmt::format("Content not found: {} {}", source_type_name(type), id));
}

core::Error duplicate_content(SourceType type, std::string_view id) {
    return core::Error(StorageError::DuplicateContent,
                       fmt::format("Duplicate content: {} {}", source_type_name(type), id));
}

core::Error invalid_content(std::string_view detail) {
    return core::Error(StorageError::InvalidContent, fmt::format("Invalid content: {}", detail));
}

core::Error backend_not_available(SourceType type) {
    return core::Error(StorageError::BackendNotAvailable,
                       fmt::format("Storage backend not available for {}", source_type_name(type)));
}

core::Error migration_required(std::string_view detail) {
    return core::Error(StorageError::MigrationRequired, fmt::format("Migration required: {}", detail));
}

StoreBatchResult StorageBackend::store(SyncItems items) const {
    StoreBatchResult result;
    for (const auto& item : items) {
        auto stored = upsert(*item);
        if (!stored) {
            result.failed.push_back({std::string(item->key()), stored.error().message(), source_type()});
            continue;
        }
        // The job has to be built before the row is moved into its list below, because it copies
        // the row's strings. Created or updated is decided by the item's `is_update`, not by what
        // `upsert` found in the table.
        if (stored->needs_embedding) {
            result.embedding_jobs.push_back(embedding_job_from(*stored));
        }
        (item->common().is_update ? result.updated : result.created).push_back(std::move(*stored));
    }
    return result;
}

void StorageRegistry::register_storage_backend(std::shared_ptr<const StorageBackend> backend) {
    // The type is read first: once `backend` has been moved from, it is null and cannot be asked.
    const SourceType type = backend->source_type();
    backends_[type] = std::move(backend);
}

std::shared_ptr<const StorageBackend> StorageRegistry::find_storage_backend(SourceType type) const {
    if (backends_.empty()) {
        return nullptr;
    }
    const auto found = backends_.find(type);
    return found != backends_.end() ? found->second : nullptr;
}

}  // namespace lumora::store
