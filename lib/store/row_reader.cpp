#include "store/row_reader.h"

#include <limits>
#include <memory>

#include <fmt/format.h>

#include "core/text/utf8.h"
#include "log/logger.h"

namespace lumora::store {
namespace {

std::string_view sql_type_of(const Value& value) {
    switch (value.index()) {
        case 1: return "INTEGER";
        case 2: return "REAL";
        case 3: return "TEXT";
        case 4: return "BLOB";
        default: return "NULL";
    }
}

core::Error mismatched_types(std::string_view field_type, std::string_view reads, const Value& value) {
    return core::Error(fmt::format("mismatched types; field type `{}` (as SQL type `{}`) is not compatible with SQL "
                                   "type `{}`",
                                   field_type, reads, sql_type_of(value)));
}

core::Result<std::string> text_of(const Value& value, std::string_view field_type) {
    const auto* text = std::get_if<std::string>(&value);
    if (text == nullptr) return core::fail(mismatched_types(field_type, "TEXT", value));
    std::string_view rest(*text);
    std::size_t position = 0;
    while (!rest.empty()) {
        const auto decoded = core::decode_utf8(rest);
        if (!decoded.valid) return core::fail(fmt::format("invalid utf-8 sequence of 1 bytes from index {}", position));
        position += decoded.length;
        rest.remove_prefix(decoded.length);
    }
    return *text;
}

core::Result<std::int64_t> integer_of(const Value& value, std::string_view field_type) {
    const auto* integer = std::get_if<std::int64_t>(&value);
    if (integer == nullptr) return core::fail(mismatched_types(field_type, "INTEGER", value));
    return *integer;
}

core::Result<double> real_of(const Value& value, std::string_view field_type) {
    const auto* real = std::get_if<double>(&value);
    if (real == nullptr) return core::fail(mismatched_types(field_type, "REAL", value));
    return *real;
}

bool is_null(const Value& value) { return std::holds_alternative<std::monostate>(value); }

}  // namespace

template <>
core::Result<std::string> decode_value<std::string>(const Value& value) {
    if (is_null(value)) return std::string();
    return text_of(value, "text");
}

template <>
core::Result<std::optional<std::string>> decode_value<std::optional<std::string>>(const Value& value) {
    if (is_null(value)) return std::optional<std::string>();
    return TRY(text_of(value, "optional text"));
}

template <>
core::Result<std::int64_t> decode_value<std::int64_t>(const Value& value) {
    if (is_null(value)) return std::int64_t{0};
    return integer_of(value, "i64");
}

template <>
core::Result<std::optional<std::int64_t>> decode_value<std::optional<std::int64_t>>(const Value& value) {
    if (is_null(value)) return std::optional<std::int64_t>();
    return TRY(integer_of(value, "optional i64"));
}

template <>
core::Result<std::int32_t> decode_value<std::int32_t>(const Value& value) {
    if (is_null(value)) return std::int32_t{0};
    const std::int64_t n = TRY(integer_of(value, "i32"));
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
        return core::fail("out of range integral type conversion attempted");
    }
    return static_cast<std::int32_t>(n);
}

template <>
core::Result<bool> decode_value<bool>(const Value& value) {
    if (is_null(value)) return false;
    const auto* integer = std::get_if<std::int64_t>(&value);
    if (integer == nullptr) return core::fail(mismatched_types("bool", "BOOLEAN", value));
    return *integer != 0;
}

template <>
core::Result<double> decode_value<double>(const Value& value) {
    if (is_null(value)) return 0.0;
    return real_of(value, "f64");
}

template <>
core::Result<std::optional<double>> decode_value<std::optional<double>>(const Value& value) {
    if (is_null(value)) return std::optional<double>();
    return TRY(real_of(value, "optional f64"));
}

template <>
core::Result<Blob> decode_value<Blob>(const Value& value) {
    if (is_null(value)) return Blob();
    if (const auto* blob = std::get_if<Blob>(&value)) return *blob;
    if (const auto* text = std::get_if<std::string>(&value)) return Blob(text->begin(), text->end());
    return core::fail(mismatched_types("bytes", "BLOB", value));
}

namespace detail {

core::Result<const Value*> locate(const Row& row, bool by_name, std::string_view name,
                                         std::size_t position) {
    if (by_name) {
        if (const auto* value = row.find(name)) return value;
        return core::fail(RowReadError::NoSuchColumn, fmt::format("no column found for name: {}", name));
    }
    if (position >= row.size()) {
        return core::fail(RowReadError::IndexOutOfBounds,
                          fmt::format("column index out of bounds: the len is {}, but the index is {}", row.size(),
                                      position));
    }
    return &row.at(position);
}

core::Error decode_error(bool by_name, std::string_view name, std::size_t position, const core::Error& cause) {
    const std::string column = by_name ? fmt::format("\"{}\"", name) : std::to_string(position);
    return core::Error(RowReadError::Decode,
                       fmt::format("error occurred while decoding column {}: {}", column, cause.message()));
}

void log_skipped_row(std::string_view query, std::size_t row_index, const core::Error& error) {
    log::warn("database", fmt::format("{}: row {} left out: {}", query, row_index, error.message()));
}

Row copy_row(const RowView& view) {
    auto names = std::make_shared<std::vector<std::string>>();
    std::vector<Value> values;
    const int count = view.column_count();
    names->reserve(static_cast<std::size_t>(count));
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        names->emplace_back(view.column_name(i));
        values.push_back(view.value(i));
    }
    return Row(std::move(names), std::move(values));
}

}  // namespace detail
}  // namespace lumora::store
