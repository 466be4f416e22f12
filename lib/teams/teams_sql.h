// Small statement helpers the Teams modules share: one statement on a borrowed pool connection, and lenient
// readers of result columns by position (a NULL text reads as empty or absent, a NULL number as 0 or absent).
// Thread-safety: stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "graph/account_fence.h"
#include "store/db_pool.h"
#include "store/row.h"
#include "store/row_reader.h"
#include "store/sql_value.h"

namespace lumora::teams::sql {

// All rows of one statement; the error carries the database's description.
core::Result<std::vector<store::Row>> rows(store::DbPool& pool, std::string_view statement,
                                           std::span<const store::Param> params);
core::Result<std::vector<store::Row>> rows(store::DbPool& pool, std::string_view statement,
                                           std::initializer_list<store::Param> params);
// All rows of one statement read into records R by the desktop queries' rules (store/row_reader.h); `query` names
// the query in the log line of a row that is left out.
template <class R>
core::Result<std::vector<R>> records(store::DbPool& pool, std::string_view statement,
                                     std::span<const store::Param> params, std::string_view query) {
    auto connection = TRY(pool.acquire());
    return store::read_rows(*connection, R::layout(), statement, params, query);
}
// The first column of the first row as an integer (0 for NULL or no row).
core::Result<std::int64_t> count(store::DbPool& pool, std::string_view statement,
                                 std::initializer_list<store::Param> params);
// The rows changed by one statement.
core::Result<std::int64_t> execute(store::DbPool& pool, std::string_view statement,
                                   std::initializer_list<store::Param> params);
// The same under a hold of `fence` (graph::GraphError::AccountChanged once another account took the data over).
core::Result<std::int64_t> execute(const graph::AccountFence& fence, store::DbPool& pool, std::string_view statement,
                                   std::initializer_list<store::Param> params);

std::string text(const store::Row& row, std::size_t index);
std::optional<std::string> optional_text(const store::Row& row, std::size_t index);
std::int64_t integer(const store::Row& row, std::size_t index);
std::optional<std::int64_t> optional_integer(const store::Row& row, std::size_t index);

// "?,?,?" with `n` marks.
std::string placeholders(std::size_t n);

}  // namespace lumora::teams::sql
