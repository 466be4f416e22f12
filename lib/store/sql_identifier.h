// A name read from the schema (a table, index or trigger), written into a statement as an SQL identifier.
#pragma once

#include <string>
#include <string_view>

namespace lumora::store {

// `name` in double quotes, its own double quotes doubled.
std::string sql_identifier(std::string_view name);

}  // namespace lumora::store
