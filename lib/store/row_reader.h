// Reading the rows of a desktop query into typed records (the records are in store/desktop_rows.h), by the command
// handlers and by the library readers behind them alike. A record names its fields once (a RowLayout): each field
// is read by its column name or by its position, with fixed rules per field type — NULL gives the type's empty
// value (empty text, 0, false, 0.0, no bytes, or absent for an optional field), any other storage class must be
// the one the type reads (no conversion between classes: a REAL field refuses an INTEGER), a 32-bit field must fit,
// and text must be valid UTF-8.
//
// A row whose value breaks these rules is left out and logged (module "database") instead of emptying the whole
// list: one damaged row must not hide every other folder, mail or message. A column that the result does not have
// at all (a name no column carries, a position past the last column) fails the query, as does a failure of the
// statement itself.
//
// Thread-safety: layouts are immutable; reading uses the caller's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "store/connection.h"
#include "store/sql_value.h"

namespace lumora::store {

enum class RowReadError { NoSuchColumn, IndexOutOfBounds, Decode };

// Reads one value as field type T: std::string, std::optional<std::string>, std::int64_t,
// std::optional<std::int64_t>, std::int32_t, bool, double, std::optional<double>, Blob. The error is the
// cause text ("mismatched types; …", "out of range integral type conversion attempted", "invalid utf-8 …").
template <class T>
core::Result<T> decode_value(const Value& value);

template <>
core::Result<std::string> decode_value<std::string>(const Value& value);
template <>
core::Result<std::optional<std::string>> decode_value<std::optional<std::string>>(const Value& value);
template <>
core::Result<std::int64_t> decode_value<std::int64_t>(const Value& value);
template <>
core::Result<std::optional<std::int64_t>> decode_value<std::optional<std::int64_t>>(const Value& value);
template <>
core::Result<std::int32_t> decode_value<std::int32_t>(const Value& value);
template <>
core::Result<bool> decode_value<bool>(const Value& value);
template <>
core::Result<double> decode_value<double>(const Value& value);
template <>
core::Result<std::optional<double>> decode_value<std::optional<double>>(const Value& value);
template <>
core::Result<Blob> decode_value<Blob>(const Value& value);

template <class R>
struct RowField {
    std::string_view name;
    std::function<core::Result<void>(R&, const Value&)> read;
};

template <class R>
struct RowLayout {
    bool by_name = false;
    std::vector<RowField<R>> fields;
};

// A field of member type T read into `member`.
template <class R, class T>
RowField<R> row_field(std::string_view name, T R::*member) {
    return {name, [member](R& record, const Value& value) -> core::Result<void> {
                record.*member = TRY(decode_value<T>(value));
                return {};
            }};
}

// One row into a record: the first failing field ends it. NoSuchColumn and IndexOutOfBounds mean the query does
// not fit the record; Decode is a value of this row.
template <class R>
core::Result<R> read_record(const RowLayout<R>& layout, const Row& row);

namespace detail {
core::Result<const Value*> locate(const Row& row, bool by_name, std::string_view name,
                                         std::size_t position);
core::Error decode_error(bool by_name, std::string_view name, std::size_t position, const core::Error& cause);
void log_skipped_row(std::string_view query, std::size_t row_index, const core::Error& error);
Row copy_row(const RowView& view);
}  // namespace detail

template <class R>
core::Result<R> read_record(const RowLayout<R>& layout, const Row& row) {
    R record{};
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const auto& field = layout.fields[i];
        const Value* value = TRY(detail::locate(row, layout.by_name, field.name, i));
        if (auto read = field.read(record, *value); !read) {
            return core::fail(detail::decode_error(layout.by_name, field.name, i, read.error()));
        }
    }
    return record;
}

// Runs `sql` with `params` and reads every row into a record, in the statement's order, leaving out (and logging)
// the rows whose values cannot be read. `query` names the query in the log.
template <class R>
core::Result<std::vector<R>> read_rows(Connection& connection, const RowLayout<R>& layout, std::string_view sql,
                                       std::span<const Param> params, std::string_view query) {
    auto rows = TRY(connection.fetch_all(sql, params));
    std::vector<R> records;
    records.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto record = read_record(layout, rows[i]);
        if (record) {
            records.push_back(std::move(*record));
        } else if (record.error().is(RowReadError::Decode)) {
            detail::log_skipped_row(query, i, record.error());
        } else {
            return core::fail(record.error());
        }
    }
    return records;
}

// The same reading over a streamed result (Connection::for_each), for a scan that keeps only some of what it reads:
// each record is handed to `take` (which answers false to stop), a row whose values cannot be read is left out and
// logged, and a column the result does not have fails the walk.
template <class R, class Take>
core::Result<void> for_each_record(Connection& connection, const RowLayout<R>& layout, std::string_view sql,
                                   std::span<const Param> params, std::string_view query, Take&& take) {
    std::size_t index = 0;
    std::optional<core::Error> failure;
    auto walked = connection.for_each(sql, params, [&](const RowView& view) {
        const std::size_t at = index++;
        auto record = read_record(layout, detail::copy_row(view));
        if (record) return static_cast<bool>(take(std::move(*record)));
        if (!record.error().is(RowReadError::Decode)) {
            failure = std::move(record.error());
            return false;
        }
        detail::log_skipped_row(query, at, record.error());
        return true;
    });
    if (failure) return core::fail(std::move(*failure));
    return walked;
}

}  // namespace lumora::store
