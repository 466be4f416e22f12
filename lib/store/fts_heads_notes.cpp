// The notes writers make of the full-text rows they change (store/fts_heads.h).
#include "store/fts_heads_parts.h"
#include "store/id_list.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace lumora::store {

using namespace fts_heads_detail;

namespace {

// Whether writers note their rows now: while heads exist.
core::Result<bool> noting(Connection& c) {
    // Every writer comes through here: the upkeep looks at the index once it is done.
    request(c);
    if (!TRY(head_tables_present(c))) return false;
    if (!TRY(heads_exist(c))) return false;
    TRY(detail::register_fts_functions(c.handle()));
    return true;
}

// How many notes may still be written: up to one past the number that drops the heads. (The first and last notes
// are read as two look-ups: MIN and MAX in one query would read every note.)
std::string room_left() {
    return fmt::format("max(0, {} - COALESCE((SELECT MAX(seq) FROM unified_chunks_changes) - (SELECT MIN(seq) FROM "
                       "unified_chunks_changes) + 1, 0))",
                       change_reset_limit + 1);
}

// Notes the full-text rows matching `where` (its parameters follow the change's), as long as there is room.
// The row's length as the index counts it comes with the note, so that the notes' totals need no tokenizing.
core::Result<void> note_where(Connection& c, std::string_view where, FtsRowChange change, std::span<const Param> more) {
    std::vector<Param> params{std::int64_t(change == FtsRowChange::Written ? 1 : 0)};
    params.insert(params.end(), more.begin(), more.end());
    TRY(c.execute(fmt::format("INSERT INTO unified_chunks_changes (row, added, text, title, source_type, len) SELECT "
                              "rowid, ?, chunk_text, section_title, source_type, (SELECT lumora_fts_size_total(sz) "
                              "FROM unified_chunks_fts_docsize WHERE id = unified_chunks_fts.rowid) FROM "
                              "unified_chunks_fts{} LIMIT {}",
                              where, room_left()),
                  params));
    return {};
}

// One row, as writers note each row they write: read, then written with a one-row insert. An insert of the rows a
// query selects runs in a statement savepoint (it could stop half-way), and FTS5 flushes the rows it holds at
// every savepoint: noting each row so would make a segment of every row written.
core::Result<void> note_row(Connection& c, std::int64_t id, FtsRowChange change) {
    const auto rows = TRY(c.fetch_all(fmt::format("SELECT chunk_text, section_title, source_type, (SELECT "
                                                  "lumora_fts_size_total(sz) FROM unified_chunks_fts_docsize WHERE "
                                                  "id = ?1) AS len, {} AS room FROM unified_chunks_fts WHERE rowid = ?1",
                                                  room_left()),
                                      {id}));
    if (rows.empty() || rows.front().get<std::int64_t>("room").value_or(0) <= 0) return {};
    const Row& row = rows.front();
    auto column = [&](std::size_t at) -> Param {
        return std::visit(
            [](const auto& value) -> Param {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::monostate>) return Param();
                else return Param(value);
            },
            row.at(at));
    };
    TRY(c.execute("INSERT INTO unified_chunks_changes (row, added, text, title, source_type, len) VALUES (?, ?, ?, "
                  "?, ?, ?)",
                  {id, std::int64_t(change == FtsRowChange::Written ? 1 : 0), column(0), column(1), column(2),
                   column(3)}));
    return {};
}

}  // namespace

core::Result<void> note_fts_rows(Connection& c, std::span<const std::int64_t> ids, FtsRowChange change) {
    if (ids.empty() || !TRY(noting(c))) return {};
    if (ids.size() == 1) return note_row(c, ids.front(), change);
    return note_where(c, " WHERE rowid IN (SELECT value FROM json_each(?))", change,
                      std::array<Param, 1>{json_id_list(ids)});
}

core::Result<void> note_fts_rows_of_type(Connection& c, std::string_view source_type, FtsRowChange change) {
    if (!TRY(noting(c))) return {};
    return note_where(c, " WHERE source_type = ?", change, std::array<Param, 1>{source_type});
}

core::Result<void> note_all_fts_rows(Connection& c, FtsRowChange change) {
    if (!TRY(noting(c))) return {};
    return note_where(c, "", change, {});
}

}  // namespace lumora::store
