// One result row, its values owned and its columns readable by name with a type check: `get<std::int64_t>("id")`
// fails with DbErrorCode::Decode when the column is missing, NULL or of another kind, while
// `get<std::optional<std::int64_t>>("id")` reads NULL as absent. Booleans are integers (0 false, other true).
// Thread-safety: a plain value; the column names are shared, immutably, between the rows of one result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/sql_value.h"

namespace lumora::store {

class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
        : names_(std::move(names)), values_(std::move(values)) {}

    std::size_t size() const { return values_.size(); }
    const Value& at(std::size_t index) const { return values_.at(index); }
    // The value of the first column named `name`, or null when there is none.
    const Value* find(std::string_view name) const;
    bool has_column(std::string_view name) const { return find(name) != nullptr; }

    // Supported: std::int64_t, std::int32_t, bool, double, std::string, Blob and std::optional of each.
    template <class T>
    core::Result<T> get(std::string_view name) const;

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

}  // namespace lumora::store
