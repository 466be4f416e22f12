#include "store/row.h"

#include <fmt/format.h>

#include <limits>
#include <type_traits>

#include "store/db_error.h"

namespace lumora::store {

namespace {

std::string_view kind_name(const Value& v) {
    switch (v.index()) {
    case 0:
        return "NULL";
    case 1:
        return "INTEGER";
    case 2:
        return "REAL";
    case 3:
        return "TEXT";
    default:
        return "BLOB";
    }
}

core::Error decode_error(std::string_view column, std::string_view expected, const Value* v) {
    if (v == nullptr) {
        return core::Error(DbErrorCode::Decode, fmt::format("no column found for name: {}", column));
    }
    return core::Error(DbErrorCode::Decode, fmt::format("error decoding column \"{}\": expected {}, found {}",
                                                        column, expected, kind_name(*v)));
}

// Decodes a non-NULL value; `v` is known to be present.
template <class T>
core::Result<T> decode(std::string_view column, const Value& v) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            return *i;
        }
        return core::fail(decode_error(column, "INTEGER", &v));
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            if (*i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max()) {
                return core::fail(DbErrorCode::Decode,
                                  fmt::format("error decoding column \"{}\": {} is out of range for a 32-bit integer",
                                              column, *i));
            }
            return static_cast<std::int32_t>(*i);
        }
        return core::fail(decode_error(column, "INTEGER", &v));
    } else if constexpr (std::is_same_v<T, bool>) {
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            return *i != 0;
        }
        return core::fail(decode_error(column, "BOOLEAN", &v));
    } else if constexpr (std::is_same_v<T, double>) {
        if (const auto* d = std::get_if<double>(&v)) {
            return *d;
        }
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            return static_cast<double>(*i);
        }
        return core::fail(decode_error(column, "REAL", &v));
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (const auto* s = std::get_if<std::string>(&v)) {
            return *s;
        }
        return core::fail(decode_error(column, "TEXT", &v));
    } else {
        static_assert(std::is_same_v<T, Blob>);
        if (const auto* b = std::get_if<Blob>(&v)) {
            return *b;
        }
        return core::fail(decode_error(column, "BLOB", &v));
    }
}

template <class T>
struct OptionalOf {
    static constexpr bool value = false;
};
template <class T>
struct OptionalOf<std::optional<T>> {
    static constexpr bool value = true;
    using type = T;
};

}  // namespace

const Value* Row::find(std::string_view name) const {
    if (!names_) {
        return nullptr;
    }
    for (std::size_t i = 0; i < names_->size() && i < values_.size(); ++i) {
        if ((*names_)[i] == name) {
            return &values_[i];
        }
    }
    return nullptr;
}

template <class T>
core::Result<T> Row::get(std::string_view name) const {
    const Value* v = find(name);
    if constexpr (OptionalOf<T>::value) {
        using Inner = typename OptionalOf<T>::type;
        if (v == nullptr) {
            return core::fail(decode_error(name, "a column", nullptr));
        }
        if (std::holds_alternative<std::monostate>(*v)) {
            return T{};
        }
        auto inner = decode<Inner>(name, *v);
        if (!inner) {
            return std::unexpected(std::move(inner.error()));
        }
        return T{std::move(*inner)};
    } else {
        if (v == nullptr) {
            return core::fail(decode_error(name, "a column", nullptr));
        }
        return decode<T>(name, *v);
    }
}

template core::Result<std::int64_t> Row::get<std::int64_t>(std::string_view) const;
template core::Result<std::int32_t> Row::get<std::int32_t>(std::string_view) const;
template core::Result<bool> Row::get<bool>(std::string_view) const;
template core::Result<double> Row::get<double>(std::string_view) const;
template core::Result<std::string> Row::get<std::string>(std::string_view) const;
template core::Result<Blob> Row::get<Blob>(std::string_view) const;
template core::Result<std::optional<std::int64_t>> Row::get<std::optional<std::int64_t>>(std::string_view) const;
template core::Result<std::optional<std::int32_t>> Row::get<std::optional<std::int32_t>>(std::string_view) const;
template core::Result<std::optional<bool>> Row::get<std::optional<bool>>(std::string_view) const;
template core::Result<std::optional<double>> Row::get<std::optional<double>>(std::string_view) const;
template core::Result<std::optional<std::string>> Row::get<std::optional<std::string>>(std::string_view) const;
template core::Result<std::optional<Blob>> Row::get<std::optional<Blob>>(std::string_view) const;

}  // namespace lumora::store
