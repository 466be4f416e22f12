#include "store/retired_tables.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "log/logger.h"
#include "store/sql_identifier.h"

namespace lumora::store {

namespace {

constexpr std::string_view kRetiredLog = "database";

constexpr std::string_view retired_record_table =
    "CREATE TABLE IF NOT EXISTS retirement_records ( seq INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, original TEXT "
    "NOT NULL, retired_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')) )";

// Rows deleted by one statement of a removal; the transaction takes statements until its time is up.
constexpr std::int64_t retired_slice_rows = 500;

std::vector<std::string> column_texts(const std::vector<Row>& rows, std::string_view column) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        if (auto text = row.get<std::string>(column)) out.push_back(std::move(*text));
    }
    return out;
}

// What a table is made of, as stored before anything was renamed: the parents' renames rewrite the references of
// the retired children, never this text, so the new tables refer to the new ones.
struct TableDefinition {
    std::string name;
    std::string retired_name;
    std::string create;
    std::vector<std::string> index_names;
    std::vector<std::string> indexes;  // explicit ones; those of the constraints come with the table
};

core::Result<TableDefinition> definition_of(Connection& c, std::string_view table, std::int64_t seq) {
    TableDefinition d;
    d.name = std::string(table);
    d.retired_name = fmt::format("retired_{}_{}", seq, table);
    if (auto row = TRY(c.fetch_optional("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table}))) {
        d.create = row->get<std::string>("sql").value_or("");
    }
    const auto indexes = TRY(c.fetch_all(
        "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL ORDER BY name",
        {table}));
    d.index_names = column_texts(indexes, "name");
    d.indexes = column_texts(indexes, "sql");
    if (d.create.empty() || d.index_names.size() != d.indexes.size()) {
        return core::fail(fmt::format("the definition of table '{}' could not be read", table));
    }
    return d;
}

// The triggers and views that may name one of `tables` (a rename would point them at the retired table, or a
// trigger on it would move with it), in the order they were made; the new tables get them back as they were.
struct Dependent {
    std::string type, name, sql;
};

core::Result<std::vector<Dependent>> dependents_of(Connection& c, const std::vector<TableDefinition>& tables) {
    std::vector<Dependent> found;
    TRY(c.for_each("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('trigger', 'view') AND sql IS "
                   "NOT NULL ORDER BY rowid",
                   std::span<const Param>{}, [&](const RowView& row) {
                       const std::string sql(row.text(3));
                       const std::string on(row.text(2));
                       for (const auto& t : tables) {
                           // A mention of the name anywhere in the text is enough: one taken for nothing is only
                           // made again as it was.
                           if (on == t.name || sql.find(t.name) != std::string::npos) {
                               found.push_back({std::string(row.text(0)), std::string(row.text(1)), sql});
                               break;
                           }
                       }
                       return true;
                   }));
    return found;
}

// One slice of the oldest retired table that no other retired table refers to (its rows go without touching
// another's): a few hundred rows, or the table itself once it is empty (its record with it). True once no retired
// table is left.
core::Result<bool> retired_slice(Connection& c) {
    auto oldest = TRY(c.fetch_optional(
        "SELECT seq, name FROM retirement_records r WHERE NOT EXISTS (SELECT 1 FROM retirement_records o, "
        "pragma_foreign_key_list(o.name) f WHERE o.seq != r.seq AND f.\"table\" = r.name) ORDER BY seq LIMIT 1"));
    // References going round in a circle: the oldest first all the same.
    if (!oldest) oldest = TRY(c.fetch_optional("SELECT seq, name FROM retirement_records ORDER BY seq LIMIT 1"));
    if (!oldest) return true;
    const auto seq = TRY(oldest->get<std::int64_t>("seq"));
    const auto name = TRY(oldest->get<std::string>("name"));
    // Only a table this program set aside is ever emptied or dropped here.
    if (!name.starts_with("retired_")) {
        return core::fail(fmt::format("unexpected retired table name '{}'", name));
    }
    if (TRY(table_exists(c, name))) {
        const auto gone = TRY(c.execute(fmt::format("DELETE FROM {0} WHERE rowid IN (SELECT rowid FROM {0} LIMIT {1})",
                                                    sql_identifier(name), retired_slice_rows)))
                              .rows_affected;
        if (gone == retired_slice_rows) return false;
        TRY(c.execute(fmt::format("DROP TABLE {}", sql_identifier(name))));
    }
    TRY(c.execute("DELETE FROM retirement_records WHERE seq = ?", {seq}));
    log::info(kRetiredLog, fmt::format("Retired table '{}' removed", name));
    return TRY(c.fetch_int("SELECT COUNT(*) FROM retirement_records")) == 0;
}

}  // namespace

core::Result<std::size_t> retire_tables(Connection& c, std::span<const std::string_view> tables) {
    TRY(c.execute(retired_record_table));
    std::int64_t seq = TRY(c.fetch_int("SELECT COALESCE(MAX(seq), 0) FROM retirement_records"));
    std::vector<TableDefinition> retired;
    for (auto table : tables) {
        if (!TRY(table_exists(c, table))) continue;
        retired.push_back(TRY(definition_of(c, table, ++seq)));
    }
    if (retired.empty()) return std::size_t{0};
    // Every definition is read before the first rename (a parent's rename rewrites its children's text).
    const auto dependents = TRY(dependents_of(c, retired));
    for (auto it = dependents.rbegin(); it != dependents.rend(); ++it) {
        TRY(c.execute(fmt::format("DROP {} {}", it->type == "view" ? "VIEW" : "TRIGGER", sql_identifier(it->name))));
    }
    for (const auto& d : retired) {
        // The names of the explicit indexes pass to the new table: the retired one is only ever emptied by rowid.
        for (const auto& index : d.index_names) TRY(c.execute(fmt::format("DROP INDEX {}", sql_identifier(index))));
        TRY(c.execute(
            fmt::format("ALTER TABLE {} RENAME TO {}", sql_identifier(d.name), sql_identifier(d.retired_name))));
    }
    for (const auto& d : retired) {
        TRY(c.execute(d.create));
        for (const auto& index : d.indexes) TRY(c.execute(index));
        TRY(c.execute("INSERT INTO retirement_records (name, original) VALUES (?, ?)", {d.retired_name, d.name}));
    }
    for (const auto& dependent : dependents) TRY(c.execute(dependent.sql));
    return retired.size();
}

core::Result<void> remove_retired_tables(DbPool& pool, const BatchPacing& pacing) {
    auto connection = TRY(pool.acquire());
    Connection& c = *connection;
    if (!TRY(table_exists(c, "retirement_records"))) return {};
    if (TRY(c.fetch_int("SELECT COUNT(*) FROM retirement_records")) == 0) return {};
    return write_in_timed_batches(immediate_transactions(c), retired_slice, pacing);
}

core::Result<std::int64_t> retired_table_count(Connection& c) {
    if (!TRY(table_exists(c, "retirement_records"))) return 0;
    return c.fetch_int("SELECT COUNT(*) FROM retirement_records");
}

}  // namespace lumora::store
