// Checks for the few SQL identifiers and column definitions that the program has to write into statement text
// (ALTER TABLE cannot take bound names). Only the program's own constants pass: a table must be one of the
// schema's tables, a column a plain identifier, a definition a plain type with an optional literal default.
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "core/error.h"

namespace lumora::store {

bool is_plain_identifier(std::string_view name);
bool is_schema_table(std::string_view name);
bool is_plain_column_definition(std::string_view definition);

// DbErrorCode::InvalidArgument unless the table is a schema table, the column a plain identifier and the
// definition a plain column definition.
core::Result<void> check_column_addition(std::string_view table, std::string_view column,
                                         std::string_view definition);

}  // namespace lumora::store
