// The BM25 order of every row of an FTS5 table that matches a query, computed in one pass over the index.
//
// FTS5's own bm25() looks up each matching row's length in the table's size records, one B-tree seek per row;
// ranking a word found in half of a million chunks that way takes seconds. Here an auxiliary function reports
// each matching row's phrase counts as FTS5 walks the index, the row lengths are read in one ordered pass (or
// looked up, when few rows match), and the score is computed with the same formula and figures bm25() uses:
// k1 = 1.2, b = 0.75, column weights 1, the table's row count and token total, and per phrase the number of rows
// holding it (IDF = log((N − n + 0.5) / (n + 0.5)), at least 1e-6). Scores equal bm25()'s, lower being better.
// Thread-safety: each call uses only the connection given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/connection.h"

struct sqlite3;
struct fts5_api;

namespace lumora::store {

struct Bm25Row {
    std::int64_t rowid = 0;
    double score = 0;  // as bm25() gives it: negative, lower is more relevant
};

// Matching rows with their scores, handed out best first: either every matching row, or the exact best ones with
// a way to rank deeper when more are asked for.
class Bm25Ranking {
public:
    // Ranks again with at least `count` rows; the result holds the exact best `count` rows (or all), best first.
    using Refill = std::function<core::Result<Bm25Ranking>(std::size_t count)>;

    Bm25Ranking() = default;
    explicit Bm25Ranking(std::vector<Bm25Row> rows) : rows_(std::move(rows)) {}
    // `rows` already best first, and all there is unless `refill` is set.
    Bm25Ranking(std::vector<Bm25Row> rows, Refill refill)
        : rows_(std::move(rows)), refill_(std::move(refill)), sorted_(true) {}

    // Leaves out the rows `keep` drops (given rows, it answers the ones to keep, in their order), now and in every
    // deeper ranking.
    using Keep = std::function<core::Result<std::vector<Bm25Row>>(std::vector<Bm25Row> rows)>;
    static core::Result<Bm25Ranking> filtered(Bm25Ranking ranking, Keep keep);

    // The rows at hand (every matching row when nothing more can be fetched).
    std::size_t size() const { return rows_.size(); }
    // The next `count` rows by ascending score (ties by row id), or fewer when the rest is shorter.
    std::vector<Bm25Row> next(std::size_t count);

private:
    std::vector<Bm25Row> rows_;
    Refill refill_;
    bool sorted_ = false;
    std::size_t taken_ = 0;
};

// Ranked rows as one bound value, best first: the JSON text "[[rowid,score],…]" that a statement reads with
// `json_each(?)`, joining its rows in their ranked order (ORDER BY j.key) with each score at '$[1]'.
std::string json_ranked_rows(std::span<const Bm25Row> rows);

// The rows of FTS5 table `table` (a plain identifier, DbErrorCode::InvalidArgument otherwise) matching
// `expression` (bound), scored. The expression is an OR of phrases, as build_fts_or_query writes it: every row
// holding a phrase is then a match, so the pass also counts the rows per phrase. An expression FTS5 refuses fails
// as the MATCH would (DbErrorCode::Sql). With `types`, only the rows whose source_type column is one of them are
// kept (the table must have that column); their scores are still the whole table's, as bm25() gives them.
core::Result<Bm25Ranking> rank_by_bm25(Connection& connection, std::string_view table, std::string_view expression,
                                       std::span<const std::string> types = {});

// What the caller of rank_best_by_bm25 knows of the expression's phrases.
struct BestPassHints {
    // Per phrase, the number of rows holding it (bm25()'s IDF input); empty: counted as bm25() counts them.
    std::vector<std::int64_t> hits;
    // Every phrase is one token and no two share it: a row holds at least as many tokens as the phrases' instances.
    bool distinct_words = false;
    // With types: lists, ascending, every row of those types (it may list more), read in the same transaction as the
    // match; the pass then skips any other row before reading its phrases. Nothing listed (nullopt): the types hold
    // too many rows for the list to pay, and each row that would place has its type read instead.
    std::function<core::Result<std::optional<std::vector<std::int64_t>>>(Connection&, std::span<const std::string>)>
        rows_of_types;
    // Each phrase's postings walked on their own (rarest first), the union's match read only where the walk does
    // not apply; false: always one pass over the union (as where row ids lie sparse).
    bool walk_phrases = true;
};

// The exact best `count` rows of `table` for an OR of phrases (as rank_by_bm25 takes it), best first, with a refill
// that ranks deeper; the same rows and scores as rank_by_bm25's first `count` (ties by row id). The phrases' postings
// are walked one by one (fts_best_walk.h); else one pass over the matching rows counts each row's phrases. Either
// way a row's length (a B-tree seek) is read only when its counts, at the least length they allow, could put it
// among the best rows, and its source_type only when its score does (with hints.rows_of_types, a row not listed is
// skipped before its phrases are read).
core::Result<Bm25Ranking> rank_best_by_bm25(Connection& connection, std::string_view table,
                                            std::string_view expression, std::size_t count,
                                            std::span<const std::string> types = {},
                                            const BestPassHints& hints = {});

namespace detail {

// The phrase counts of every row matching an OR of phrases, ascending row id, with the row lengths and the table's
// figures; bm25()'s inputs.
struct PhrasePass {
    std::vector<std::int64_t> ids;
    std::vector<std::uint32_t> counts;  // ids.size() × phrases
    std::vector<std::int64_t> lengths;
    std::vector<std::string> types;  // each row's source_type, when asked for
    std::size_t phrases = 0;
    std::int64_t total_rows = 0;
    std::int64_t total_tokens = 0;
    // The pass stopped at its row limit: the rows are not all there, and no length was read.
    bool cut = false;
    // Per phrase, the number of rows holding it.
    std::vector<std::int64_t> hits() const;
};
// With `row_range`, only the rows whose ids lie in it (both ends included). Past `most_rows` matching rows the pass
// stops, `cut`.
core::Result<PhrasePass> phrase_pass(Connection& connection, std::string_view table, std::string_view expression,
                                     bool with_types = false,
                                     std::optional<std::pair<std::int64_t, std::int64_t>> row_range = std::nullopt,
                                     std::size_t most_rows = std::numeric_limits<std::size_t>::max());
// bm25()'s order of the pass's rows (of `types` only, when given: the pass must have read them).
Bm25Ranking rank_pass(const PhrasePass& pass, std::span<const std::string> types);
// Fills `pass.lengths` for `pass.ids` (ascending) from the table's size records.
core::Result<void> read_lengths(Connection& connection, std::string_view table, PhrasePass& pass);

// "lumora_phrase_counts" (per row: phrase counts, then the table's row count and token total) and
// "lumora_fts_size_total" (a size record's total), registered once per connection.
core::Result<void> register_fts_functions(sqlite3* db);
fts5_api* fts5_api_of(sqlite3* db);

// The total of a size record's varints.
std::int64_t record_total(std::span<const std::uint8_t> bytes);

// bm25()'s IDF (with its floor) and its per-phrase weight, k1 = 1.2 and b = 0.75; a phrase adds idf × weight.
double bm25_idf(std::int64_t rows, std::int64_t hits);
// What a phrase's weight stays below, whatever its frequency and the row's length (k1 + 1).
inline constexpr double bm25_weight_limit = 2.2;
inline double bm25_weight(double frequency, double length, double avgdl) {
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    return (frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * length / avgdl));
}

}  // namespace detail

}  // namespace lumora::store
