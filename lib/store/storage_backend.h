// The storage back-ends of the index: one `StorageBackend` per source type turns synchronised items into rows of
// its table, records deletions, restores and ignore marks, tells which rows still need embeddings and records the
// outcome, and reads rows back as `StoredContent`. `StorageRegistry` finds the back-end of a source type.
//
// Every operation borrows one pool connection for its statements and reports a database failure as
// StorageError::Database ("Database error: {}"). Keys are the items' own identifiers (path, remote id); local ids
// are the rows' ids in their table, as the retrieval rows' `local_id`.
//
// Thread-safety: back-ends hold only their pool handle and may be shared by any number of threads; `store`
// upserts its items one after the other. A registry is built once and then only read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "store/embedding_job.h"
#include "store/source_type.h"
#include "store/sync_item.h"

namespace lumora::store {

class Connection;

struct StoredContent {
    std::string content_id;
    std::string parent;
    std::string title;
    std::optional<std::string> content;
    std::int64_t local_id = 0;
    bool needs_embedding = false;
    SourceType source_type = SourceType::LocalFile;
    std::string basis;  // what the row's text is made of, as written (see EmbeddingJob::basis)

    bool operator==(const StoredContent&) const = default;
};

// The job a stored item asks for: its content (empty when absent) under its key, container and local id.
EmbeddingJob embedding_job_from(const StoredContent& content);

struct FailedItem {
    std::string key;
    std::string error;  // the StorageError message
    SourceType source_type = SourceType::LocalFile;

    bool operator==(const FailedItem&) const = default;
};

struct StoreBatchResult {
    std::vector<StoredContent> created;
    std::vector<StoredContent> updated;
    std::vector<StoredContent> deleted;  // never filled by `store`; the pipeline collects removed rows here
    std::vector<FailedItem> failed;
    std::vector<EmbeddingJob> embedding_jobs;
};

struct CountFilter {
    bool include_deleted = false;
    std::optional<std::chrono::system_clock::time_point> modified_from{};
    std::optional<std::chrono::system_clock::time_point> modified_to{};
};

enum class StorageError {
    Database,             // "Database error: {}"
    Serialization,        // "Serialization error: {}"
    ContentNotFound,      // "Content not found: {} {}"
    DuplicateContent,     // "Duplicate content: {} {}"
    InvalidContent,       // "Invalid content: {}"
    BackendNotAvailable,  // "Storage backend not available for {}"
    MigrationRequired,    // "Migration required: {}"
};

core::Error storage_database_error(const core::Error& database_error);
core::Error storage_serialization_error(std::string_view detail);
core::Error content_not_found(SourceType type, std::string_view id);
core::Error duplicate_content(SourceType type, std::string_view id);
core::Error invalid_content(std::string_view detail);
core::Error backend_not_available(SourceType type);
core::Error migration_required(std::string_view detail);

using SyncItems = std::span<const std::unique_ptr<SyncItem>>;

class StorageBackend {
public:
    virtual ~StorageBackend() = default;

    virtual SourceType source_type() const = 0;
    // Inserts or updates the item's row; returns it as stored (content = the item's embedding text).
    virtual core::Result<StoredContent> upsert(const SyncItem& item) const = 0;
    // Upserts each item in order; a failed item becomes a FailedItem and the next one is tried. Never fails.
    virtual StoreBatchResult store(SyncItems items) const;
    // The row as read before the change; ContentNotFound when there is none.
    virtual core::Result<StoredContent> mark_deleted_remote(std::string_view key) const = 0;
    virtual core::Result<StoredContent> mark_deleted_remote_by_id(std::int64_t local_id) const = 0;
    virtual core::Result<StoredContent> remove(std::string_view key) const = 0;  // the "delete" operation
    // These succeed without effect when no row matches.
    virtual core::Result<void> mark_deleted_local(std::string_view key) const = 0;
    virtual core::Result<void> restore(std::string_view key) const = 0;
    virtual core::Result<void> set_ignored(std::string_view key, bool ignored) const = 0;
    // At most `limit` jobs for rows that still need embeddings, newest first.
    virtual core::Result<std::vector<EmbeddingJob>> pending_embeddings(std::int64_t limit) const = 0;
    virtual core::Result<void> mark_embedded(std::string_view key) const = 0;
    virtual core::Result<void> mark_embedded_by_id(std::int64_t local_id) const = 0;
    // Marks the row of `job` embedded on `c`, inside the caller's transaction that stores the job's chunks, only
    // while the row with `job.local_id` is still the job's item (`job.content_id`) and holds what the job's text was
    // made of (`job.basis`). False, with nothing written, when the row was rewritten since, is gone or now holds
    // another item: the caller then stores no chunk and the row stays pending.
    virtual core::Result<bool> mark_embedded_if_current(Connection& c, const EmbeddingJob& job) const = 0;
    virtual core::Result<void> mark_embedding_failed(std::int64_t local_id, std::string_view error) const = 0;
    virtual core::Result<bool> exists(std::string_view key) const = 0;
    // The row, or nothing.
    virtual core::Result<std::optional<StoredContent>> get_content(std::string_view key) const = 0;
    virtual core::Result<std::optional<StoredContent>> get_content_by_id(std::int64_t local_id) const = 0;
    virtual core::Result<std::int64_t> count(const CountFilter& filter) const = 0;

protected:
    StorageBackend() = default;
};

class StorageRegistry {
public:
    // Stores `backend` under its source type, replacing (and releasing) one registered before.
    void register_storage_backend(std::shared_ptr<const StorageBackend> backend);
    // The back-end of `type`, or null.
    std::shared_ptr<const StorageBackend> find_storage_backend(SourceType type) const;

private:
    std::unordered_map<SourceType, std::shared_ptr<const StorageBackend>> backends_;
};

}  // namespace lumora::store
