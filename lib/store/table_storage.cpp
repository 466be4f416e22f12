/*
 * Carries out the storage operations by running the SQL that a `TableStatements` record holds for
 * its source type, so the differences between tables lie in data rather than in this code.
 * Operations by key or id take a pooled connection, run their statement and pass failures through
 * `stored`; helpers that receive a `Connection` work on the caller's instead. Embedding is guarded
 * by a basis, a digest of the columns a text was made from: it is computed when a job is built and
 * again when the job is to be marked done, and the row is marked only if both agree. The remaining
 * helpers read JSON members and row columns with strict type checks.
 */
#include "store/table_storage.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "core/codec/sha256.h"
#include "core/text/time_format.h"

namespace lumora::store {

using storage_detail::stored;

core::Result<PooledConnection> TableStorage::connection() const { return stored(pool_->acquire()); }

// An empty statement means that the table has nothing to do for this operation: it succeeds
// without taking a connection.
core::Result<void> TableStorage::run(std::string_view sql, std::initializer_list<Param> params) const {
    if (sql.empty()) {
        return {};
    }
    auto c = TRY(connection());
    TRY(stored(c->execute(sql, params)));
    return {};
}

// A missing row is an empty optional, not an error; callers that need the row turn it into
// ContentNotFound themselves.
core::Result<std::optional<StoredContent>> TableStorage::find(Connection& c, std::string_view key) const {
    auto row = TRY(stored(c.fetch_optional(statements_.get_content, {key})));
    if (!row) {
        return std::optional<StoredContent>{};
    }
    return TRY(read_content(*row));
}

core::Result<std::optional<StoredContent>> TableStorage::find_by_id(Connection& c, std::int64_t local_id) const {
    auto row = TRY(stored(c.fetch_optional(statements_.get_content_by_id, {local_id})));
    if (!row) {
        return std::optional<StoredContent>{};
    }
    return TRY(read_content(*row));
}

StoredContent TableStorage::upserted(const SyncItem& item, std::int64_t local_id, std::string basis) const {
    auto text = item.embedding_text();
    // Only an absent text means nothing to embed; a text that is present but empty still asks for
    // embedding.
    const bool needs = text.has_value();
    return StoredContent{.content_id = std::string(item.key()),
                         .parent = item.common().parent,
                         .title = std::string(item.title()),
                         .content = std::move(text),
                         .local_id = local_id,
                         .needs_embedding = needs,
                         .source_type = statements_.source_type,
                         .basis = std::move(basis)};
}

// Turns pending rows into jobs, in the order of `rows`, with `columns` telling where each field
// stands and `text_of` producing the text. The first error ends the call and drops the jobs built
// so far; retire statements that have already run are not undone here.
core::Result<std::vector<EmbeddingJob>> TableStorage::jobs_from(Connection& c, const std::vector<Row>& rows,
                                                               const PendingColumns& columns,
                                                               const TextOf& text_of) const {
    std::vector<EmbeddingJob> jobs;
    jobs.reserve(rows.size());
    for (const auto& row : rows) {
        const auto local_id = TRY(storage_detail::int_at(row, columns.local_id));
        auto text = TRY(text_of(row));
        // A row without text gives no job. If the table has a retire statement, it runs on that
        // row's id; otherwise the row is just skipped.
        if (!text) {
            if (!columns.retire.empty()) {
                TRY(stored(c.execute(columns.retire, {local_id})));
            }
            continue;
        }
        auto key = TRY(storage_detail::text_at(row, columns.key));
        std::string container;
        // The key is copied here, before it is moved into the job below.
        if (columns.container_is_key) {
            container = key;
        } else if (columns.container) {
            // NULL reads as an empty container, while a value that is neither NULL nor text is an
            // error.
            container = TRY(storage_detail::optional_text_at(row, *columns.container)).value_or(std::string());
        }
        std::string title;
        if (columns.title) title = TRY(storage_detail::optional_text_at(row, *columns.title)).value_or(std::string());
        // `columns.basis` must name the same columns in the same order as the `basis_by_id`
        // statement selects them. Otherwise the two digests differ even for an untouched row, and
        // the job can never be marked as embedded.
        jobs.push_back(EmbeddingJob{.content_id = std::move(key),
                                    .aux_text = std::move(container),
                                    .text = std::move(*text),
                                    .local_id = local_id,
                                    .priority = 0,
                                    .source_type = statements_.source_type,
                                    .title = std::move(title),
                                    .basis = storage_detail::row_basis(row, columns.basis)});
    }
    return jobs;
}

// Reads the row before running `sql`, since afterwards it may be gone or changed and the caller
// wants its former content. When no row has the key, `sql` does not run.
core::Result<StoredContent> TableStorage::read_then_run(std::string_view sql, std::string_view key) const {
    auto c = TRY(connection());
    auto content = TRY(find(*c, key));
    if (!content) {
        return core::fail(content_not_found(statements_.source_type, key));
    }
    TRY(stored(c->execute(sql, {key})));
    return std::move(*content);
}

core::Result<StoredContent> TableStorage::mark_deleted_remote(std::string_view key) const {
    return read_then_run(statements_.deleted_remote, key);
}

core::Result<StoredContent> TableStorage::mark_deleted_remote_by_id(std::int64_t local_id) const {
    auto c = TRY(connection());
    auto content = TRY(find_by_id(*c, local_id));
    if (!content) {
        // The error shows the row id in place of a key, so id 42 ends the message with "42".
        return core::fail(content_not_found(statements_.source_type, std::to_string(local_id)));
    }
    TRY(stored(c->execute(statements_.deleted_remote_by_id, {local_id})));
    return std::move(*content);
}

core::Result<StoredContent> TableStorage::remove(std::string_view key) const {
    return read_then_run(statements_.remove, key);
}

core::Result<void> TableStorage::mark_deleted_local(std::string_view key) const {
    return run(statements_.deleted_local, {key});
}

core::Result<void> TableStorage::restore(std::string_view key) const { return run(statements_.restore, {key}); }

core::Result<void> TableStorage::set_ignored(std::string_view key, bool ignored) const {
    // Bound in placeholder order: the flag as 1 or 0 first, then the key.
    return run(statements_.set_ignored, {ignored ? 1 : 0, key});
}

core::Result<void> TableStorage::mark_embedded(std::string_view key) const { return run(statements_.embedded, {key}); }

core::Result<void> TableStorage::mark_embedded_by_id(std::int64_t local_id) const {
    return run(statements_.embedded_by_id, {local_id});
}

// Works on `c` rather than on a connection from the pool, which would stand outside the caller's
// transaction.
core::Result<bool> TableStorage::mark_embedded_if_current(Connection& c, const EmbeddingJob& job) const {
    return storage_detail::mark_if_current(c, statements_, job);
}

core::Result<void> TableStorage::mark_embedding_failed(std::int64_t local_id, std::string_view error) const {
    // The number of bound values must match the statement: error and id where the table keeps the
    // error, otherwise the id alone, and the error text is dropped.
    if (statements_.failure_keeps_error) {
        return run(statements_.embedding_failed, {error, local_id});
    }
    return run(statements_.embedding_failed, {local_id});
}

core::Result<bool> TableStorage::exists(std::string_view key) const {
    auto c = TRY(connection());
    return TRY(stored(c->fetch_int(statements_.exists, {key}))) > 0;
}

core::Result<std::optional<StoredContent>> TableStorage::get_content(std::string_view key) const {
    auto c = TRY(connection());
    return find(*c, key);
}

core::Result<std::optional<StoredContent>> TableStorage::get_content_by_id(std::int64_t local_id) const {
    auto c = TRY(connection());
    return find_by_id(*c, local_id);
}

// `WHERE 1=1` lets each condition be appended with a leading AND. With deleted rows included and
// both bounds set on a column `m`, the query ends in "WHERE 1=1 AND m >= ? AND m <= ?". Table and
// column names come from the statement record, not from the filter.
core::Result<std::int64_t> TableStorage::count(const CountFilter& filter) const {
    std::string sql = fmt::format("SELECT COUNT(*) FROM {} WHERE 1=1", statements_.table);
    if (!filter.include_deleted) {
        sql += statements_.count_without_deleted;
    }
    // The bounds are compared as text with the stored RFC 3339 times ("+00:00" offset, a fraction only when the
    // time has one); they are bound, never pasted.
    std::vector<std::string> bounds;
    // Without a time column the bounds are ignored and the rows of all times are counted.
    if (!statements_.count_time_column.empty()) {
        if (filter.modified_from) {
            fmt::format_to(std::back_inserter(sql), " AND {} >= ?", statements_.count_time_column);
            bounds.push_back(core::format_rfc3339(*filter.modified_from, core::SecondsDigits::Auto, false));
        }
        if (filter.modified_to) {
            fmt::format_to(std::back_inserter(sql), " AND {} <= ?", statements_.count_time_column);
            bounds.push_back(core::format_rfc3339(*filter.modified_to, core::SecondsDigits::Auto, false));
        }
    }
    // The bounds were pushed in the order of their question marks, so the lower one is bound first
    // when both are set.
    const std::vector<Param> params(bounds.begin(), bounds.end());
    auto c = TRY(connection());
    // COUNT(*) without grouping yields exactly one row, even for an empty table.
    auto row = TRY(stored(c->fetch_one(sql, params)));
    return storage_detail::int_at(row, 0);
}

namespace storage_detail {

namespace {

// Points into `metadata`, so the result is valid only while that object lives unchanged. A member
// holding JSON null is found; the typed readers below reject it.
const core::Json* member(const core::Json& metadata, std::string_view key) {
    if (!metadata.is_object()) {
        return nullptr;
    }
    const auto found = metadata.find(key);
    return found != metadata.end() ? &*found : nullptr;
}

// Reports a mismatch between a statement and its reader as a database error, for example "Database
// error: column 2: expected a text". Columns count from 0.
core::Error column_error(std::size_t index, std::string_view expected) {
    return storage_database_error(core::Error(fmt::format("column {}: expected {}", index, expected)));
}

}  // namespace

// Nothing is converted: a number 5 is treated like a missing member, not as "5".
std::optional<std::string> meta_text(const core::Json& metadata, std::string_view key) {
    const core::Json* value = member(metadata, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// Only a JSON true counts; a missing member, 1 and "true" all give false.
bool meta_bool(const core::Json& metadata, std::string_view key) {
    const core::Json* value = member(metadata, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> meta_int(const core::Json& metadata, std::string_view key) {
    const core::Json* value = member(metadata, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Unsigned must be tested first, because the JSON library's `is_number_integer` holds for
    // unsigned values too. 9223372036854775808, one above the largest signed value, gives nothing
    // here instead of wrapping to a negative number. Fractional types such as 3.0 reach the end
    // and give nothing as well.
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    return std::nullopt;
}

// Rounds towards the past, also before 1970: half a second before the epoch is -1, where plain
// truncation would give 0.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

namespace {

// Each column goes in with its length, or as NULL, so that neither a moved boundary nor NULL against "" digests
// the same.
void add_basis_part(core::Sha256& digest, const std::optional<std::string_view>& text) {
    if (!text) {
        digest.update(std::string_view("-;"));
        return;
    }
    // The columns "ab" and "c" digest as "2:ab1:c", but "a" and "bc" as "1:a2:bc". An empty text
    // is "0:", distinct from the "-;" of NULL.
    digest.update(fmt::format("{}:", text->size()));
    digest.update(*text);
}

// Copied by range, so a zero byte does not cut the result short. A digest is never empty, which
// leaves the empty string free to mean "no basis".
std::string finished(core::Sha256& digest) {
    const auto bytes = digest.finish();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Basis from values at hand instead of a row read back. To match the overload below, the values
// must come in the same column order, with integers given as decimal text.
std::string row_basis(std::initializer_list<std::optional<std::string>> columns) {
    core::Sha256 digest;
    for (const auto& column : columns) {
        add_basis_part(digest, column ? std::optional<std::string_view>(*column) : std::nullopt);
    }
    return finished(digest);
}

std::string row_basis(const Row& row, std::span<const std::size_t> columns) {
    core::Sha256 digest;
    for (const std::size_t index : columns) {
        // An index past the end of the row digests like NULL instead of failing.
        const Value* value = index < row.size() ? &row.at(index) : nullptr;
        if (value == nullptr || std::holds_alternative<std::monostate>(*value)) {
            add_basis_part(digest, std::nullopt);
        } else if (const auto* text = std::get_if<std::string>(value)) {
            add_basis_part(digest, *text);
        } else if (const auto* number = std::get_if<std::int64_t>(value)) {
            // An integer digests as its decimal text: 42 gives "2:42", the same as the text "42".
            add_basis_part(digest, std::to_string(*number));
        } else if (const auto* real = std::get_if<double>(value)) {
            add_basis_part(digest, fmt::format("{}", *real));
        } else {
            // A blob is never written into these columns; it reads as one that nothing written compares equal to.
            digest.update(std::string_view("#;"));
        }
    }
    return finished(digest);
}

// Gives the statement set of a source type, or null for a type that has none here, such as the
// calendar; callers must check. The return after the switch covers values outside the enumerators.
const TableStatements* statements_of(SourceType type) {
    switch (type) {
    case SourceType::LocalFile: return &files_statements;
    case SourceType::Email: return &email_statements;
    case SourceType::TeamsMessage: return &teams_message_statements;
    case SourceType::TeamsChat: return &teams_chat_statements;
    case SourceType::OneNotePage: return &onenote_statements;
    case SourceType::OneDriveFile: return &onedrive_statements;
    case SourceType::Calendar: return nullptr;
    }
    return nullptr;
}

// Digests every column that `basis_by_id` selects, in select order. When no row has both this id
// and this key, the result is empty.
core::Result<std::string> current_basis(Connection& c, const TableStatements& statements, std::int64_t local_id,
                                        std::string_view key) {
    const auto row = TRY(stored(c.fetch_optional(statements.basis_by_id, {local_id, key})));
    if (!row) return std::string();
    std::vector<std::size_t> all(row->size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return row_basis(*row, all);
}

// Compares and marks on the same connection, so within the caller's transaction both steps see the
// same row. A job made from the single column "ab" carries the digest of "2:ab"; if the row now
// holds "abc", it digests as "3:abc", the two differ and nothing is written.
core::Result<bool> mark_if_current(Connection& c, const TableStatements& statements, const EmbeddingJob& job) {
    // A job without a basis cannot tell a rewrite from its own text: it marks nothing.
    if (job.basis.empty()) return false;
    // By row id and key: a row id freed by a removal may already hold another item.
    if (TRY(current_basis(c, statements, job.local_id, job.content_id)) != job.basis) return false;
    // The id alone is enough here, as the comparison above has just matched the key too.
    TRY(stored(c.execute(statements.embedded_by_id, {job.local_id})));
    return true;
}

}  // namespace storage_detail

// An empty result means either that the type has no statement set or that no such row exists.
core::Result<std::string> current_basis(Connection& c, SourceType type, std::int64_t local_id, std::string_view key) {
    const auto* statements = storage_detail::statements_of(type);
    if (statements == nullptr) return std::string();
    return storage_detail::current_basis(c, *statements, local_id, key);
}

// The same check for callers without a back-end at hand: the job's own source type picks the
// statements. A type without a set marks nothing and reports false.
core::Result<bool> mark_embedded_if_current(Connection& c, const EmbeddingJob& job) {
    const auto* statements = storage_detail::statements_of(job.source_type);
    if (statements == nullptr) return false;
    return storage_detail::mark_if_current(c, *statements, job);
}

namespace storage_detail {

// Strict: NULL, a number or an index past the end is an error, never an empty text.
core::Result<std::string> text_at(const Row& row, std::size_t index) {
    if (index < row.size()) {
        if (const auto* text = std::get_if<std::string>(&row.at(index))) {
            return *text;
        }
    }
    return core::fail(column_error(index, "a text"));
}

// Only a NULL inside the row becomes empty. An index past the end falls through to `text_at` and
// fails, so a wrong column number is not mistaken for a missing value.
core::Result<std::optional<std::string>> optional_text_at(const Row& row, std::size_t index) {
    if (index < row.size() && std::holds_alternative<std::monostate>(row.at(index))) {
        return std::optional<std::string>{};
    }
    return TRY(text_at(row, index));
}

// Neither a real such as 3.0 nor a numeric text is converted; both are errors, as is NULL.
core::Result<std::int64_t> int_at(const Row& row, std::size_t index) {
    if (index < row.size()) {
        if (const auto* value = std::get_if<std::int64_t>(&row.at(index))) {
            return *value;
        }
    }
    return core::fail(column_error(index, "an integer"));
}

}  // namespace storage_detail

}  // namespace lumora::store
