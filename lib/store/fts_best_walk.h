// The exact best BM25 rows of an OR of phrases from one walk of each phrase's postings, rarest first, instead of one
// walk of their union.
//
// Walking the union hands every matching row to an auxiliary function that reads each phrase's positions there; for
// several common words most of the time goes into that (and into the virtual table's row-by-row interface). A
// phrase's own walk (xQueryPhrase) costs about a third as much per posting when its positions are not read. So the
// phrases are walked one after another, their frequencies kept per row; once the best rows found so far, scored at
// their real lengths with the phrases walked, are above what the phrases left could give a row on their own, the
// rows those phrases bring are given up unread, and so are the rows that can no longer place. Lengths (and types)
// are read last, for the rows whose bound can still place, highest bound first. Scores are those of rank_by_bm25.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/error.h"
#include "store/connection.h"
#include "store/fts_bm25.h"


namespace lumora::store::detail {

// Higher score first, then the lower row id: `a` ranks before `b` (scores positive, higher better).
inline bool ranks_before(const Bm25Row& a, const Bm25Row& b) {
    return a.score != b.score ? a.score > b.score : a.rowid < b.rowid;
}

// Keeps `row` among the best `count` of `best`, a heap whose front is the weakest row kept.
inline void keep_best(std::vector<Bm25Row>& best, std::size_t count, const Bm25Row& row) {
    auto weaker_first = [](const Bm25Row& a, const Bm25Row& b) { return ranks_before(a, b); };
    if (best.size() == count) {
        std::ranges::pop_heap(best, weaker_first);
        best.back() = row;
    } else {
        best.push_back(row);
    }
    std::ranges::push_heap(best, weaker_first);
}

// bm25()'s figures of a query, read once from its first row: the table's row count and mean length, per phrase its
// IDF, the phrases rarest first, and the most the phrases from each place in that order on can add to a row.
struct PhraseFigures {
    std::int64_t rows = 0;
    double avgdl = 1;
    std::vector<double> idf;
    std::vector<std::size_t> order;
    std::vector<double> most_after;
};
// Reads them; `hits` (per phrase the rows holding it, -1 where not known) is sized to the phrases and completed by
// counting.
int read_phrase_figures(const Fts5ExtensionApi* api, Fts5Context* fts, std::vector<std::int64_t>& hits,
                        PhraseFigures& figures);

// The instances of `phrase` in the current row, and per column below reach.size(), one past the furthest position
// an instance starts at (kept when larger than what `reach` holds): the column holds at least that many tokens.
int count_instances(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, std::uint32_t& count,
                    std::span<std::uint16_t> reach = {});

// Rows listed in ascending order, looked for in ascending order: each look-up moves on from where the last one
// stopped (from the start again, should a row come before it).
class ListedRows {
public:
    explicit ListedRows(const std::vector<std::int64_t>& rows) : rows_(&rows) {}
    bool contains(std::int64_t rowid);
    void rewind() { at_ = 0; }

private:
    const std::vector<std::int64_t>* rows_;
    std::size_t at_ = 0;
};

// How the walk lays out its tables of the rows met: indexed by row id (no index, a few bytes per row of the table),
// or one slot per row met (beside an index of 4 bytes per row of the table); by default whichever takes less.
enum class RowTables { Smallest, ByRowId, PerRowMet };

struct BestWalkRequest {
    std::string_view table;  // a plain identifier
    std::string_view expression;
    std::size_t count = 0;
    std::span<const std::string> types;
    std::vector<std::int64_t> hits;  // per phrase, -1 where not known
    bool distinct_words = false;
    // With types: every row of those types, ascending (it may list more); rows not listed are skipped.
    const std::vector<std::int64_t>* typed_rows = nullptr;
    RowTables tables = RowTables::Smallest;
};

// The best `count` rows, best first (scores positive, higher better), as rank_best_by_bm25 keeps them; nullopt
// where the walk does not apply (row ids too sparse for its tables, more phrases than it keeps, a frequency past
// 8 bits), for the caller's one pass over the union instead. Runs in the caller's read transaction.
core::Result<std::optional<std::vector<Bm25Row>>> walk_best_rows(Connection& connection,
                                                                 const BestWalkRequest& request);

// Registers the walk's auxiliary function with FTS5 (once per connection, with the other functions).
int register_best_walk(fts5_api* api);

}  // namespace lumora::store::detail
