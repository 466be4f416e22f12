#include "teams/teams_sql.h"

#include <fmt/format.h>

#include <variant>

#include "store/connection.h"

namespace lumora::teams::sql {

core::Result<std::vector<store::Row>> rows(store::DbPool& pool, std::string_view statement,
                                           std::span<const store::Param> params) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    return (*connection)->fetch_all(statement, params);
}

core::Result<std::vector<store::Row>> rows(store::DbPool& pool, std::string_view statement,
                                           std::initializer_list<store::Param> params) {
    return rows(pool, statement, std::span<const store::Param>(params.begin(), params.size()));
}

core::Result<std::int64_t> count(store::DbPool& pool, std::string_view statement,
                                 std::initializer_list<store::Param> params) {
    auto result = TRY(rows(pool, statement, params));
    if (result.empty()) return 0;
    return integer(result.front(), 0);
}

core::Result<std::int64_t> execute(store::DbPool& pool, std::string_view statement,
                                   std::initializer_list<store::Param> params) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto done = TRY((*connection)->execute(statement, params));
    return done.rows_affected;
}

core::Result<std::int64_t> execute(const graph::AccountFence& fence, store::DbPool& pool, std::string_view statement,
                                   std::initializer_list<store::Param> params) {
    auto connection = TRY(fence.acquire(pool));
    auto done = TRY(connection->execute(statement, params));
    return done.rows_affected;
}

std::optional<std::string> optional_text(const store::Row& row, std::size_t index) {
    if (index >= row.size()) return std::nullopt;
    const auto& value = row.at(index);
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return fmt::format("{}", *i);
    if (const auto* b = std::get_if<store::Blob>(&value)) return std::string(b->begin(), b->end());
    return std::nullopt;
}

std::string text(const store::Row& row, std::size_t index) { return optional_text(row, index).value_or(""); }

std::optional<std::int64_t> optional_integer(const store::Row& row, std::size_t index) {
    if (index >= row.size()) return std::nullopt;
    const auto& value = row.at(index);
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

std::int64_t integer(const store::Row& row, std::size_t index) { return optional_integer(row, index).value_or(0); }

std::string placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
    return out;
}

}  // namespace lumora::teams::sql
