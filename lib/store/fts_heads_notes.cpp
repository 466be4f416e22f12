// The notes writers make of the full-text rows they change (store/fts_heads.h).
#include "store/fts_heads_parts.h"

#include <fmt/format.h>

#include <array>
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

// Notes the full-text rows matching `where` (its parameters follow the change's), up to one past the number of
// notes that drops the heads. (The first and last notes are read as two look-ups: MIN and MAX in one query would
// read every note, at every row noted.)
core::Result<void> note_where(Connection& c, std::string_view where, FtsRowChange change, std::span<const Param> more) {
    std::vector<Param> params{std::int64_t(change == FtsRowChange::Written ? 1 : 0)};
    params.insert(params.end(), more.begin(), more.end());
    // The row's length as the index counts it comes with the note, so that the notes' totals need no tokenizing.
    TRY(c.execute(fmt::format("INSERT INTO unified_chunks_changes (row, added, text, title, source_type, len) SELECT "
                              "rowid, ?, chunk_text, section_title, source_type, (SELECT lumora_fts_size_total(sz) "
                              "FROM unified_chunks_fts_docsize WHERE id = unified_chunks_fts.rowid) FROM "
                              "unified_chunks_fts{} LIMIT max(0, {} - COALESCE((SELECT MAX(seq) FROM "
                              "unified_chunks_changes) - (SELECT MIN(seq) FROM unified_chunks_changes) + 1, 0))",
                              where, change_reset_limit + 1),
                  params));
    return {};
}

}  // namespace

core::Result<void> note_fts_rows(Connection& c, std::span<const std::int64_t> ids, FtsRowChange change) {
    if (ids.empty() || !TRY(noting(c))) return {};
    for (const std::int64_t id : ids) TRY(note_where(c, " WHERE rowid = ?", change, std::array<Param, 1>{id}));
    return {};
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
