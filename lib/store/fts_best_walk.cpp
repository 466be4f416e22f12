#include "store/fts_best_walk.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include "store/db_error.h"
#include "store/sqlite_callback.h"

namespace lumora::store::detail {

namespace {

constexpr const char* walk_name = "lumora_best_walk";
constexpr const char* walk_pointer = "lumora_best_walk";

// Phrases the walk keeps frequencies of.
constexpr std::size_t most_phrases = 16;
// Indexed columns whose positions bound a row's length (past them, only the frequencies do), and the columns a
// table may have for any to be followed.
constexpr std::size_t most_columns = 4;
constexpr std::size_t most_table_columns = 16;
// How sparse the row ids may lie: the row table is indexed by row id.
constexpr std::int64_t sparse_factor = 4;
constexpr std::int64_t sparse_slack = 1 << 16;

enum class RowState : std::uint8_t { Open, GivenUp, OtherType };
// A row's state in its mark's low bits; this bit once its type has been read, and this one once the row was met.
constexpr std::uint8_t type_read = 0x4;
constexpr std::uint8_t row_met = 0x8;
constexpr std::uint8_t state_bits = 0x3;
// The frequencies a row's byte can hold.
constexpr std::size_t frequency_values = 256;

// The state of one walk, handed to its auxiliary function as a bound pointer.
struct Walk : PhraseFigures {
    const BestWalkRequest* request = nullptr;
    sqlite3* db = nullptr;
    std::int64_t first_id = 0;  // the table's lowest row id
    std::int64_t id_span = 0;
    std::size_t phrases = 0;

    // Per row: each phrase's frequency (0 until walked) and its state; common words meet most rows of the table, so
    // each takes few bytes. The lengths are read for the few rows scored. The tables are indexed by row id (less the
    // lowest) where most rows are met; else each row met gets a slot, slot_of[r - first_id], and its id is kept.
    bool by_row_id = false;
    std::vector<std::int32_t> slot_of;
    std::vector<std::uint32_t> ids;
    std::vector<std::uint8_t> frequencies;  // slots × phrases
    // Per slot and indexed column (column_of[k] is the table's column), one past the furthest position a phrase was
    // found at (at most 255): the column holds at least that many tokens. A column nothing is indexed in is left out.
    std::size_t columns = 0;
    std::size_t table_columns = 0;
    std::array<std::uint8_t, most_columns> column_of{};
    std::vector<std::uint8_t> reaches;  // slots × columns
    std::vector<std::uint8_t> marks;    // one per slot
    std::unordered_map<std::int32_t, std::int32_t> lengths;
    // A guess of a row's score, the sum over its phrases of the weight of its frequency at the mean length:
    // guess_weights[p × 256 + f] (0 for f = 0).
    std::vector<float> guess_weights;

    std::size_t slots() const { return marks.size(); }
    std::int64_t id_of(std::size_t slot) const { return first_id + (by_row_id ? std::int64_t(slot) : ids[slot]); }
    bool open(std::size_t slot) const { return (marks[slot] & (row_met | state_bits)) == row_met; }
    float guess(std::size_t slot) const {
        const auto* f = &frequencies[slot * phrases];
        float sum = 0;
        for (std::size_t p = 0; p < phrases; ++p) sum += guess_weights[p * frequency_values + f[p]];
        return sum;
    }
    RowState state(std::size_t slot) const { return static_cast<RowState>(marks[slot] & state_bits); }
    void set_state(std::size_t slot, RowState state) {
        marks[slot] = static_cast<std::uint8_t>((marks[slot] & ~state_bits) | static_cast<std::uint8_t>(state));
    }

    std::size_t walking = 0;  // the index in `order` of the phrase walked
    std::optional<ListedRows> listed;
    float best_guess = 0;
    // The n-th best score of rows scored at their lengths (with the phrases walked then): no lower than the n-th
    // best in the end. Once the phrases left cannot give a new row that much, new rows are not kept.
    double floor = 0;
    bool new_rows_closed = false;

    sqlite3_blob* size_blob = nullptr;
    bool no_size_blob = false;
    sqlite3_stmt* length_statement = nullptr;
    sqlite3_stmt* type_statement = nullptr;
    bool gave_up = false;
    bool done = false;
    std::vector<Bm25Row> best;

    ~Walk() {
        sqlite3_blob_close(size_blob);
        sqlite3_finalize(length_statement);
        sqlite3_finalize(type_statement);
    }
};

// Lower than `limit` by more than the rounding of a sum: a row scoring that much cannot tie with it.
bool clearly_below(double value, double limit) { return value < limit - 1e-9 * limit; }

// The least length a row can have: each instance of a phrase starts at a token of its own (instances of different
// phrases may share one, unless the phrases are distinct single words), and a column holds at least as many tokens
// as the furthest position found in it.
std::uint32_t least_length(const Walk& walk, std::size_t slot) {
    std::uint32_t least = 0;
    const auto* f = &walk.frequencies[slot * walk.phrases];
    for (std::size_t p = 0; p < walk.phrases; ++p) {
        least = walk.request->distinct_words ? least + f[p] : std::max<std::uint32_t>(least, f[p]);
    }
    std::uint32_t reached = 0;
    const auto* r = walk.reaches.data() + slot * walk.columns;
    for (std::size_t column = 0; column < walk.columns; ++column) reached += r[column];
    return std::max(least, reached);
}

// The most a row can score: the phrases walked at the least length the row can have, plus `rest`.
double most_of(const Walk& walk, std::size_t slot, double rest) {
    const double least = least_length(walk, slot);
    const auto* f = &walk.frequencies[slot * walk.phrases];
    double most = rest;
    for (std::size_t p = 0; p < walk.phrases; ++p) {
        if (f[p] > 0) most += walk.idf[p] * bm25_weight(f[p], least, walk.avgdl);
    }
    return most;
}

// The same sum, in the same order, as rank_by_bm25 makes (phrases not walked yet count nothing).
double score_at(const Walk& walk, std::size_t slot, double length) {
    const auto* f = &walk.frequencies[slot * walk.phrases];
    double score = 0.0;
    for (std::size_t p = 0; p < walk.phrases; ++p) score += walk.idf[p] * bm25_weight(f[p], length, walk.avgdl);
    return score;
}

int prepare(Walk& walk, sqlite3_stmt*& statement, const std::string& sql) {
    if (statement != nullptr) return SQLITE_OK;
    return sqlite3_prepare_v2(walk.db, sql.c_str(), -1, &statement, nullptr);
}

// The row's length from the table's size records, read once: through a blob handle moved from row to row (a
// B-tree seek each, with none of a statement's work), or, where that cannot be used, a statement.
int length_of(Walk& walk, std::size_t slot, std::int32_t& length) {
    if (const auto known = walk.lengths.find(static_cast<std::int32_t>(slot)); known != walk.lengths.end()) {
        length = known->second;
        return SQLITE_OK;
    }
    const std::int64_t id = walk.id_of(slot);
    std::int64_t total = 0;
    bool read = false;
    if (!walk.no_size_blob) {
        int rc = SQLITE_OK;
        if (walk.size_blob == nullptr) {
            const std::string table = fmt::format("{}_docsize", walk.request->table);
            rc = sqlite3_blob_open(walk.db, "main", table.c_str(), "sz", id, 0, &walk.size_blob);
        } else {
            rc = sqlite3_blob_reopen(walk.size_blob, id);
        }
        if (rc == SQLITE_OK) {
            std::uint8_t bytes[64];
            const int size = std::min<int>(sqlite3_blob_bytes(walk.size_blob), sizeof bytes);
            if (sqlite3_blob_read(walk.size_blob, bytes, size, 0) == SQLITE_OK) {
                total = record_total(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(size)));
                read = sqlite3_blob_bytes(walk.size_blob) <= static_cast<int>(sizeof bytes);
            }
        }
        if (!read) {
            // A row without a size record, a record too long for the buffer, or a table the handle cannot open:
            // the statement reads it (and the rest).
            sqlite3_blob_close(walk.size_blob);
            walk.size_blob = nullptr;
            walk.no_size_blob = true;
        }
    }
    if (!read) {
        int rc = prepare(walk, walk.length_statement,
                         fmt::format("SELECT sz FROM {}_docsize WHERE id = ?", walk.request->table));
        if (rc != SQLITE_OK) return rc;
        sqlite3_bind_int64(walk.length_statement, 1, id);
        rc = sqlite3_step(walk.length_statement);
        if (rc == SQLITE_ROW) {
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(walk.length_statement, 0));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(walk.length_statement, 0));
            total = bytes == nullptr ? 0 : record_total(std::span<const std::uint8_t>(bytes, size));
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;  // no size record: a length of 0, as the full ranking reads it
        }
        sqlite3_reset(walk.length_statement);
        if (rc != SQLITE_OK) return rc;
    }
    length = static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
    walk.lengths.emplace(static_cast<std::int32_t>(slot), length);
    return SQLITE_OK;
}

// Whether the row is of a type asked for (every row is when none are), read once; a row of another type is closed.
int of_wanted_type(Walk& walk, std::size_t slot, bool& wanted) {
    const auto types = walk.request->types;
    if (types.empty() || (walk.marks[slot] & type_read) != 0) {
        wanted = walk.state(slot) != RowState::OtherType;
        return SQLITE_OK;
    }
    int rc = prepare(walk, walk.type_statement,
                     fmt::format("SELECT source_type FROM {} WHERE rowid = ?", walk.request->table));
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_int64(walk.type_statement, 1, walk.id_of(slot));
    rc = sqlite3_step(walk.type_statement);
    wanted = false;
    if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(walk.type_statement, 0));
        const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(walk.type_statement, 0));
        const std::string_view type = text == nullptr ? std::string_view() : std::string_view(text, bytes);
        wanted = std::ranges::find(types, type) != types.end();
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    }
    sqlite3_reset(walk.type_statement);
    if (rc != SQLITE_OK) return rc;
    walk.marks[slot] |= type_read;
    if (!wanted) walk.set_state(slot, RowState::OtherType);
    return SQLITE_OK;
}

// Per posting of the phrase walked: its frequency kept for the row, unless the row cannot place.
int keep_posting(const Fts5ExtensionApi* api, Fts5Context* fts, Walk& walk) {
    const std::int64_t rowid = api->xRowid(fts);
    if (walk.listed && !walk.listed->contains(rowid)) return SQLITE_OK;
    const std::int64_t at = rowid - walk.first_id;
    if (at < 0 || at >= walk.id_span) {
        walk.gave_up = true;
        return SQLITE_DONE;
    }
    const auto index = static_cast<std::size_t>(at);
    std::int32_t slot = walk.by_row_id ? ((walk.marks[index] & row_met) != 0 ? static_cast<std::int32_t>(at) : -1)
                                       : walk.slot_of[index];
    if (slot < 0) {
        if (walk.new_rows_closed) return SQLITE_OK;
        if (walk.by_row_id) {
            slot = static_cast<std::int32_t>(at);
        } else {
            slot = static_cast<std::int32_t>(walk.ids.size());
            walk.slot_of[index] = slot;
            walk.ids.push_back(static_cast<std::uint32_t>(at));
            walk.frequencies.resize(walk.frequencies.size() + walk.phrases, 0);
            walk.reaches.resize(walk.reaches.size() + walk.columns, 0);
            walk.marks.push_back(0);
        }
        walk.marks[static_cast<std::size_t>(slot)] = row_met | static_cast<std::uint8_t>(RowState::Open);
    } else if (walk.state(static_cast<std::size_t>(slot)) != RowState::Open) {
        return SQLITE_OK;
    } else if (walk.new_rows_closed && clearly_below(most_of(walk, static_cast<std::size_t>(slot),
                                                             walk.most_after[walk.walking]),
                                                     walk.floor)) {
        walk.set_state(static_cast<std::size_t>(slot), RowState::GivenUp);
        return SQLITE_OK;
    }
    std::uint32_t count = 0;
    std::array<std::uint16_t, most_table_columns> reach{};
    if (const int rc = count_instances(api, fts, 0, count, std::span(reach.data(), walk.table_columns));
        rc != SQLITE_OK) {
        return rc;
    }
    if (count > std::numeric_limits<std::uint8_t>::max()) {
        walk.gave_up = true;
        return SQLITE_DONE;
    }
    // A reach cut at 255 still bounds the column's length from below.
    auto* kept = walk.reaches.data() + static_cast<std::size_t>(slot) * walk.columns;
    for (std::size_t k = 0; k < walk.columns; ++k) {
        kept[k] = std::max<std::uint8_t>(
            kept[k], static_cast<std::uint8_t>(std::min<std::uint16_t>(reach[walk.column_of[k]], 255)));
    }
    const std::size_t p = walk.order[walk.walking];
    walk.frequencies[static_cast<std::size_t>(slot) * walk.phrases + p] = static_cast<std::uint8_t>(count);
    walk.best_guess = std::max(walk.best_guess, walk.guess(static_cast<std::size_t>(slot)));
    return SQLITE_OK;
}

int walk_posting(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
    return without_throwing([&] { return keep_posting(api, fts, *static_cast<Walk*>(user)); });
}

// Scores the open rows that look best at their lengths, with the phrases walked so far: the n-th best of them is a
// floor under the n-th best score of the query.
int raise_floor(Walk& walk) {
    const std::size_t count = walk.request->count;
    // The open rows with the highest guesses, in a heap whose front is the lowest kept (no table of every open row).
    const std::size_t sample = std::max(count * 4, count + 64);
    std::vector<std::pair<float, std::int32_t>> open;
    open.reserve(sample);
    const auto lower_first = [](const auto& a, const auto& b) { return a.first > b.first; };
    for (std::size_t s = 0; s < walk.slots(); ++s) {
        if (!walk.open(s)) continue;
        const float guess = walk.guess(s);
        if (open.size() == sample) {
            if (guess <= open.front().first) continue;
            std::ranges::pop_heap(open, lower_first);
            open.back() = {guess, static_cast<std::int32_t>(s)};
        } else {
            open.emplace_back(guess, static_cast<std::int32_t>(s));
        }
        std::ranges::push_heap(open, lower_first);
    }
    if (open.size() < count) return SQLITE_OK;
    std::vector<double> scores;
    for (const auto& [guess, slot_id] : open) {
        const auto slot = static_cast<std::size_t>(slot_id);
        bool wanted = true;
        if (const int rc = of_wanted_type(walk, slot, wanted); rc != SQLITE_OK) return rc;
        if (!wanted) continue;
        std::int32_t length = 0;
        if (const int rc = length_of(walk, slot, length); rc != SQLITE_OK) return rc;
        scores.push_back(score_at(walk, slot, length));
    }
    if (scores.size() < count) return SQLITE_OK;
    std::ranges::nth_element(scores, scores.begin() + static_cast<std::ptrdiff_t>(count - 1), std::greater<>());
    walk.floor = std::max(walk.floor, scores[count - 1]);
    return SQLITE_OK;
}

// The best rows among those kept: highest bound first, each scored at its length, until no bound left can place.
int keep_best_rows(Walk& walk) {
    const std::size_t count = walk.request->count;
    // Each bound in single precision, rounded up so that it still bounds the row's score. With no floor every open
    // row has one: sized at once (a list grown row by row holds up to three times as many while it moves).
    std::vector<std::pair<float, std::int32_t>> bounds;
    if (walk.floor <= 0) {
        std::size_t open = 0;
        for (std::size_t s = 0; s < walk.slots(); ++s) open += walk.open(s) ? 1 : 0;
        bounds.reserve(open);
    }
    for (std::size_t s = 0; s < walk.slots(); ++s) {
        if (!walk.open(s)) continue;
        const double most = most_of(walk, s, 0.0);
        if (walk.floor > 0 && clearly_below(most, walk.floor)) continue;
        float bound = static_cast<float>(most);
        if (static_cast<double>(bound) < most) bound = std::nextafter(bound, std::numeric_limits<float>::infinity());
        bounds.emplace_back(bound, static_cast<std::int32_t>(s));
    }
    std::ranges::make_heap(bounds);
    while (!bounds.empty()) {
        std::ranges::pop_heap(bounds);
        const auto [most, slot_id] = bounds.back();
        bounds.pop_back();
        const bool full = walk.best.size() == count;
        if (full && clearly_below(most, walk.best.front().score)) break;
        const auto slot = static_cast<std::size_t>(slot_id);
        std::int32_t length = 0;
        if (const int rc = length_of(walk, slot, length); rc != SQLITE_OK) return rc;
        const Bm25Row row{walk.id_of(slot), score_at(walk, slot, length)};
        if (full && !ranks_before(row, walk.best.front())) continue;
        bool wanted = true;
        if (const int rc = of_wanted_type(walk, slot, wanted); rc != SQLITE_OK) return rc;
        if (wanted) keep_best(walk.best, count, row);
    }
    return SQLITE_OK;
}

// The whole walk, from the first row of the union's match (FTS5 hands its phrases to xQueryPhrase from there).
int run_walk(const Fts5ExtensionApi* api, Fts5Context* fts, Walk& walk) {
    const BestWalkRequest& request = *walk.request;
    walk.phrases = static_cast<std::size_t>(api->xPhraseCount(fts));
    if (walk.phrases > most_phrases) {
        walk.gave_up = true;
        return SQLITE_OK;
    }
    std::vector<std::int64_t> hits = request.hits;
    int rc = read_phrase_figures(api, fts, hits, walk);
    if (rc != SQLITE_OK) return rc;
    const std::int64_t rows = walk.rows;
    // Row ids far sparser than the rows would make the row table mostly empty.
    if (walk.id_span > rows * sparse_factor + sparse_slack || walk.id_span > std::numeric_limits<std::int32_t>::max()) {
        walk.gave_up = true;
        return SQLITE_OK;
    }
    // The columns anything is indexed in (an unindexed column holds no tokens): their positions bound a length.
    walk.table_columns = static_cast<std::size_t>(api->xColumnCount(fts));
    walk.columns = 0;
    bool columns_followed = walk.table_columns <= most_table_columns;
    for (std::size_t column = 0; columns_followed && column < walk.table_columns; ++column) {
        sqlite3_int64 tokens = 0;
        if ((rc = api->xColumnTotalSize(fts, static_cast<int>(column), &tokens)) != SQLITE_OK) return rc;
        if (tokens == 0) continue;
        if (walk.columns == most_columns) {
            columns_followed = false;
        } else {
            walk.column_of[walk.columns++] = static_cast<std::uint8_t>(column);
        }
    }
    if (!columns_followed) walk.columns = walk.table_columns = 0;

    walk.guess_weights.assign(walk.phrases * frequency_values, 0.0F);
    for (std::size_t p = 0; p < walk.phrases; ++p) {
        for (std::size_t f = 1; f < frequency_values; ++f) {
            walk.guess_weights[p * frequency_values + f] =
                static_cast<float>(walk.idf[p] * bm25_weight(static_cast<double>(f), walk.avgdl, walk.avgdl));
        }
    }

    // The rows met: at most the table's rows, the postings walked and the rows listed.
    std::int64_t postings = 0;
    for (const auto h : hits) postings += h;
    auto expected = static_cast<std::size_t>(std::clamp<std::int64_t>(postings, 0, rows));
    if (request.typed_rows != nullptr) expected = std::min(expected, request.typed_rows->size());
    const auto span = static_cast<std::size_t>(walk.id_span);
    const std::size_t row_bytes = walk.phrases + walk.columns + 1;
    switch (request.tables) {
        case RowTables::Smallest:
            walk.by_row_id = span * row_bytes <= span * sizeof(std::int32_t) + expected * (row_bytes + sizeof(std::uint32_t));
            break;
        case RowTables::ByRowId: walk.by_row_id = true; break;
        case RowTables::PerRowMet: walk.by_row_id = false; break;
    }
    if (walk.by_row_id) {
        walk.frequencies.assign(span * walk.phrases, 0);
        walk.reaches.assign(span * walk.columns, 0);
        walk.marks.assign(span, 0);
    } else {
        walk.slot_of.assign(span, -1);
        walk.ids.reserve(expected);
        walk.frequencies.reserve(expected * walk.phrases);
        walk.reaches.reserve(expected * walk.columns);
        walk.marks.reserve(expected);
    }

    for (walk.walking = 0; walk.walking < walk.phrases; ++walk.walking) {
        if (walk.listed) walk.listed->rewind();
        rc = api->xQueryPhrase(fts, static_cast<int>(walk.order[walk.walking]), &walk, &walk_posting);
        if (rc != SQLITE_OK) return rc;
        if (walk.gave_up) return SQLITE_OK;
        const double rest = walk.most_after[walk.walking + 1];
        // Worth scoring a few rows only once one could reach past what the phrases left give.
        if (!walk.new_rows_closed && walk.walking + 1 < walk.phrases && walk.best_guess > rest) {
            if ((rc = raise_floor(walk)) != SQLITE_OK) return rc;
            walk.new_rows_closed = walk.floor > 0 && clearly_below(rest, walk.floor);
        }
    }
    return keep_best_rows(walk);
}

void best_walk(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
               sqlite3_value** argv) {
    auto* walk = argc == 1 ? static_cast<Walk*>(sqlite3_value_pointer(argv[0], walk_pointer)) : nullptr;
    if (walk == nullptr) {
        sqlite3_result_error(context, "lumora_best_walk: no walk", -1);
        return;
    }
    if (walk->done) return;
    walk->done = true;
    if (const int rc = without_throwing([&] { return run_walk(api, fts, *walk); }); rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
    }
}

}  // namespace

namespace {

int count_posting(const Fts5ExtensionApi*, Fts5Context*, void* counted) {
    ++*static_cast<std::int64_t*>(counted);
    return SQLITE_OK;
}

}  // namespace

int read_phrase_figures(const Fts5ExtensionApi* api, Fts5Context* fts, std::vector<std::int64_t>& hits,
                        PhraseFigures& figures) {
    const auto phrases = static_cast<std::size_t>(api->xPhraseCount(fts));
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    figures.rows = rows;
    figures.avgdl = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1;
    hits.resize(phrases, -1);
    figures.idf.clear();
    for (std::size_t p = 0; p < phrases; ++p) {
        if (hits[p] < 0) {
            hits[p] = 0;
            rc = api->xQueryPhrase(fts, static_cast<int>(p), &hits[p], &count_posting);
            if (rc != SQLITE_OK) return rc;
        }
        figures.idf.push_back(bm25_idf(rows, hits[p]));
    }
    // Rarest first: a row lacking the rare phrases is given up before its common words are read.
    figures.order.resize(phrases);
    for (std::size_t p = 0; p < phrases; ++p) figures.order[p] = p;
    std::ranges::stable_sort(figures.order,
                             [&](std::size_t a, std::size_t b) { return figures.idf[a] > figures.idf[b]; });
    figures.most_after.assign(phrases + 1, 0.0);
    for (std::size_t i = phrases; i-- > 0;) {
        figures.most_after[i] = figures.most_after[i + 1] + figures.idf[figures.order[i]] * bm25_weight_limit;
    }
    return SQLITE_OK;
}

int count_instances(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, std::uint32_t& count,
                    std::span<std::uint16_t> reach) {
    Fts5PhraseIter iter;
    int column = 0;
    int offset = 0;
    if (const int rc = api->xPhraseFirst(fts, phrase, &iter, &column, &offset); rc != SQLITE_OK) return rc;
    count = 0;
    while (column >= 0) {
        ++count;
        if (static_cast<std::size_t>(column) < reach.size()) {
            const auto past =
                static_cast<std::uint16_t>(std::min<int>(offset + 1, std::numeric_limits<std::uint16_t>::max()));
            reach[static_cast<std::size_t>(column)] = std::max(reach[static_cast<std::size_t>(column)], past);
        }
        api->xPhraseNext(fts, &iter, &column, &offset);
    }
    return SQLITE_OK;
}

bool ListedRows::contains(std::int64_t rowid) {
    const auto& rows = *rows_;
    if (at_ > 0 && rows[at_ - 1] >= rowid) {
        at_ = static_cast<std::size_t>(std::ranges::lower_bound(rows, rowid) - rows.begin());
    }
    while (at_ < rows.size() && rows[at_] < rowid) ++at_;
    return at_ < rows.size() && rows[at_] == rowid;
}

int register_best_walk(fts5_api* api) { return api->xCreateFunction(api, walk_name, nullptr, &best_walk, nullptr); }

core::Result<std::optional<std::vector<Bm25Row>>> walk_best_rows(Connection& c, const BestWalkRequest& request) {
    Walk walk;
    walk.request = &request;
    walk.db = c.handle();
    if (request.typed_rows != nullptr) walk.listed.emplace(*request.typed_rows);
    // The row table spans the table's row ids (sized once the walk has the row count).
    std::int64_t last = -1;
    TRY(c.for_each(fmt::format("SELECT (SELECT min(id) FROM {0}_docsize), (SELECT max(id) FROM {0}_docsize)",
                               request.table),
                   {}, [&](const RowView& row) {
                       if (!row.is_null(0)) walk.first_id = row.int64(0);
                       if (!row.is_null(1)) last = row.int64(1);
                       return false;
                   }));
    if (last < walk.first_id) return std::optional(std::vector<Bm25Row>{});
    walk.id_span = last - walk.first_id + 1;

    const std::string sql = fmt::format("SELECT {1}({0}, ?2) FROM {0} WHERE {0} MATCH ?1", request.table, walk_name);
    sqlite3* db = c.handle();
    sqlite3_stmt* stmt = nullptr;
    if (const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr); rc != SQLITE_OK) {
        return core::fail(sqlite_error(db, rc));
    }
    sqlite3_bind_text(stmt, 1, request.expression.data(), static_cast<int>(request.expression.size()), SQLITE_STATIC);
    sqlite3_bind_pointer(stmt, 2, &walk, walk_pointer, nullptr);
    // The first row runs the whole walk.
    const int rc = sqlite3_step(stmt);
    const auto error =
        rc == SQLITE_ROW || rc == SQLITE_DONE ? std::optional<core::Error>() : std::optional(sqlite_error(db, rc));
    sqlite3_finalize(stmt);
    if (error) return core::fail(*error);
    if (walk.gave_up) return std::optional<std::vector<Bm25Row>>();
    std::ranges::sort(walk.best, ranks_before);
    return std::optional(std::move(walk.best));
}

}  // namespace lumora::store::detail
