// TableStorage: what the six storage back-ends share. Each one keeps its items in one table and differs in its
// statements, its row reading and its upsert and pending-embeddings rules; the operations that are a single
// statement (or a read followed by one) are run here from the back-end's statement set. An empty statement makes
// its operation succeed without doing anything (back-ends that keep no deleted rows or ignore marks).
// Also the metadata and column readers the back-ends use.
//
// Thread-safety: as StorageBackend; a TableStorage holds its pool handle and constant statements only.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

#include "store/db_pool.h"
#include "store/row.h"
#include "store/storage_backend.h"

namespace lumora::store {

struct TableStatements {
    SourceType source_type;
    std::string_view table;
    std::string_view get_content;        // by key; the columns `read_content` expects
    std::string_view get_content_by_id;  // by local id; same columns
    std::string_view exists;
    std::string_view deleted_remote;        // by key (or the DELETE of back-ends that keep no deleted rows)
    std::string_view deleted_remote_by_id;  // by local id
    std::string_view remove;                // by key
    std::string_view deleted_local;         // by key
    std::string_view restore;               // by key
    std::string_view set_ignored;           // (ignored, key)
    std::string_view embedded;              // by key
    std::string_view embedded_by_id;        // by local id
    // The row's basis columns (what its embedding text is made of, see `row_basis`) by (local id, key).
    std::string_view basis_by_id;
    std::string_view embedding_failed;      // by local id, or (error, local id) when `failure_keeps_error`
    bool failure_keeps_error = false;
    // `count`: appended unless deleted rows are included, and the time column the bounds compare.
    std::string_view count_without_deleted;
    std::string_view count_time_column;
};

class TableStorage : public StorageBackend {
public:
    SourceType source_type() const final { return statements_.source_type; }
    core::Result<StoredContent> mark_deleted_remote(std::string_view key) const final;
    core::Result<StoredContent> mark_deleted_remote_by_id(std::int64_t local_id) const final;
    core::Result<StoredContent> remove(std::string_view key) const final;
    core::Result<void> mark_deleted_local(std::string_view key) const final;
    core::Result<void> restore(std::string_view key) const final;
    core::Result<void> set_ignored(std::string_view key, bool ignored) const final;
    core::Result<void> mark_embedded(std::string_view key) const final;
    core::Result<void> mark_embedded_by_id(std::int64_t local_id) const final;
    core::Result<bool> mark_embedded_if_current(Connection& c, const EmbeddingJob& job) const final;
    core::Result<void> mark_embedding_failed(std::int64_t local_id, std::string_view error) const final;
    core::Result<bool> exists(std::string_view key) const final;
    core::Result<std::optional<StoredContent>> get_content(std::string_view key) const final;
    core::Result<std::optional<StoredContent>> get_content_by_id(std::int64_t local_id) const final;
    core::Result<std::int64_t> count(const CountFilter& filter) const final;

protected:
    TableStorage(std::shared_ptr<DbPool> pool, const TableStatements& statements)
        : pool_(std::move(pool)), statements_(statements) {}

    // A row of `get_content` as the back-end's StoredContent.
    virtual core::Result<StoredContent> read_content(const Row& row) const = 0;

    // A pool connection; a failure is StorageError::Database.
    core::Result<PooledConnection> connection() const;
    // The row with `key` (or local id) on the caller's connection.
    core::Result<std::optional<StoredContent>> find(Connection& c, std::string_view key) const;
    core::Result<std::optional<StoredContent>> find_by_id(Connection& c, std::int64_t local_id) const;
    // Where `pending_embeddings` finds a job's fields in its rows.
    struct PendingColumns {
        std::size_t local_id;
        std::size_t key;
        std::optional<std::size_t> container;  // absent: an empty text
        bool container_is_key = false;         // a chat is its own container
        // Run with a row's local id when the row has nothing to embed, so it stops taking a place in the queue;
        // empty when such rows just yield no job.
        std::string_view retire;
        std::optional<std::size_t> title;  // what a person knows the item by, for progress; absent: none
        std::vector<std::size_t> basis;    // the basis columns, in `basis_by_id`'s order
    };
    using TextOf = std::function<core::Result<std::optional<std::string>>(const Row&)>;
    // One job per row with a text, in row order.
    core::Result<std::vector<EmbeddingJob>> jobs_from(Connection& c, const std::vector<Row>& rows,
                                                      const PendingColumns& columns, const TextOf& text_of) const;

    // The result of an upsert: the item's key, container, title and embedding text under `local_id`, with the
    // basis the upsert wrote.
    StoredContent upserted(const SyncItem& item, std::int64_t local_id, std::string basis) const;

    const std::shared_ptr<DbPool>& pool() const { return pool_; }

private:
    core::Result<void> run(std::string_view sql, std::initializer_list<Param> params) const;
    core::Result<StoredContent> read_then_run(std::string_view sql, std::string_view key) const;

    std::shared_ptr<DbPool> pool_;
    TableStatements statements_;
};

namespace storage_detail {

// A database result with its failure turned into StorageError::Database.
template <class T>
core::Result<T> stored(core::Result<T> result) {
    if (!result) {
        return core::fail(storage_database_error(result.error()));
    }
    return result;
}

// Metadata values: a text only from a JSON string, a boolean only from a JSON boolean (else false), an integer
// only from a JSON integer that fits in 64 signed bits; absent otherwise (or when `metadata` is no object).
std::optional<std::string> meta_text(const core::Json& metadata, std::string_view key);
bool meta_bool(const core::Json& metadata, std::string_view key);
std::optional<std::int64_t> meta_int(const core::Json& metadata, std::string_view key);

// Whole seconds since 1970-01-01 UTC.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t);
inline std::int64_t unix_seconds_now() { return unix_seconds(std::chrono::system_clock::now()); }

// What a row's embedding text is made of, as one value to compare: the SHA-256 digest (32 bytes) of the columns in
// order, each with its length and NULL kept apart from the empty text, so a job carries a few bytes however long
// its text. Built from the values an upsert binds, or read back from the row's columns.
std::string row_basis(std::initializer_list<std::optional<std::string>> columns);
std::string row_basis(const Row& row, std::span<const std::size_t> columns);

// The statement sets of the back-ends, defined with them; `statements_of` is nullptr for a type kept in no table.
extern const TableStatements files_statements;
extern const TableStatements email_statements;
extern const TableStatements teams_message_statements;
extern const TableStatements teams_chat_statements;
extern const TableStatements onenote_statements;
extern const TableStatements onedrive_statements;
const TableStatements* statements_of(SourceType type);

// As `store::current_basis` and `store::mark_embedded_if_current`, for one statement set.
core::Result<std::string> current_basis(Connection& c, const TableStatements& statements, std::int64_t local_id,
                                        std::string_view key);
core::Result<bool> mark_if_current(Connection& c, const TableStatements& statements, const EmbeddingJob& job);

// Column `index` of a row read by position (the quoted statements name computed columns by their expression).
core::Result<std::string> text_at(const Row& row, std::size_t index);
core::Result<std::optional<std::string>> optional_text_at(const Row& row, std::size_t index);
core::Result<std::int64_t> int_at(const Row& row, std::size_t index);

}  // namespace storage_detail

// The one rule by which an item's row is marked embedded, for the back-ends' jobs and for the writers that embed
// an item their own way alike. `current_basis` is the basis of the row of `type` with `local_id` and `key` as it
// is now (empty when there is no such row), to be read with the text to embed; `mark_embedded_if_current` marks the
// job's row embedded (inside the caller's transaction) only while the row with the job's local id still holds the
// job's item (`content_id`) and `basis`: false, with nothing written, otherwise or for a job without a basis.
core::Result<std::string> current_basis(Connection& c, SourceType type, std::int64_t local_id, std::string_view key);
core::Result<bool> mark_embedded_if_current(Connection& c, const EmbeddingJob& job);

}  // namespace lumora::store
