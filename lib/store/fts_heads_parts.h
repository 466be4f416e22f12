// What the parts of the keyword heads share (store/fts_heads.h): the head tables' records, the table's totals and
// the checks that the heads still follow the table. Internal to lib/store.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "store/connection.h"
#include "store/fts_bm25.h"
#include "store/fts_heads.h"

struct Fts5Tokenizer;
struct sqlite3;

namespace lumora::store::fts_heads_detail {

inline constexpr std::string_view indexed_table = "unified_chunks_fts";
// More than this and the heads are dropped rather than updated (a table emptied or refilled at once); writers
// stop noting changes once there are more. The notes are applied in one write transaction, which this keeps to a
// few seconds: a longer one would hold the indexing's writers past their busy time-out.
inline constexpr std::int64_t change_reset_limit = 50'000;
inline constexpr double tolerance = 1e-9;

inline constexpr const char* head_tables[] = {"unified_chunks_head_terms", "unified_chunks_heads",
                                              "unified_chunks_changes", "unified_chunks_heads_state"};
// The counts of rows written to and removed from the full-text table by anyone (triggers on its size records,
// and on its content table for a text changed there directly, in `unified_chunks_write_counts`, beside the counts
// the heads last accounted for and the number of times heads were dropped). A writer that changes rows without
// noting them moves the counts past the notes, whatever else its change keeps as it was.
inline constexpr const char* write_count_triggers[] = {"unified_chunks_fts_count_written",
                                                       "unified_chunks_fts_count_removed",
                                                       "unified_chunks_fts_count_rewritten"};

// The table's own tokenizer (FTS_TOKENIZER), to read the words of a row or a query phrase as the index does.
class Tokenizer {
public:
    Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    ~Tokenizer();

    core::Result<void> open(sqlite3* db);
    // The tokens of `text`; `query` tokenizes as a query phrase is.
    std::vector<std::string> tokens(std::string_view text, bool query);

private:
    struct Module;
    std::unique_ptr<Module> module_;
    Fts5Tokenizer* tokenizer_ = nullptr;
};

struct HeadTerm {
    double avgdl = 1;     // the mean row length the head was cut at
    double floor = 0;     // every row outside the head weighs at most this at that mean length
    std::int64_t max_tf = 0;
    std::int64_t depth = 0;
    std::int64_t rows = 0;  // rows holding the word
};

// The whole table's entry of a word has scope ''; each source type's, the type's name ("-" for a row without one).
inline constexpr std::string_view whole_table = "";
inline std::string scope_of(std::string_view type) { return type.empty() ? std::string("-") : std::string(type); }

inline constexpr const char* head_term_columns = "avgdl, floor, max_tf, depth, rows";
HeadTerm head_term_at(const RowView& row, int first);
core::Result<std::optional<HeadTerm>> head_term(Connection& c, const std::string& term, std::string_view scope);

// The depth of a word's first head in a table of `rows` rows.
std::int64_t first_depth(const FtsHeadOptions& options, std::int64_t rows);

// Whether the head tables exist (their set-up may have failed; keyword ranking then reads every match).
core::Result<bool> head_tables_present(Connection& c);
core::Result<bool> heads_exist(Connection& c);

// temp.unified_chunks_vocab (rows per word) and temp.unified_chunks_instances (each word's postings).
core::Result<void> ensure_vocab(Connection& c);
// The rows a word is found in, from the index (fts5vocab walks the word's postings without scoring them).
core::Result<std::int64_t> rows_holding(Connection& c, const std::string& term);

// The table's row count and token total (FTS5's averages record).
core::Result<std::pair<std::int64_t, std::int64_t>> table_totals(Connection& c);
// The index's structure record (its segments and write counter): every write to the table, however small, flushes
// a new segment and changes it.
core::Result<std::vector<std::uint8_t>> structure_record(Connection& c);

// The largest weight a row outside the head can have at mean length `avgdl`.
double outside_bound(const HeadTerm& head, double avgdl);

// The notes not applied yet.
core::Result<std::int64_t> pending_notes(Connection& c);
// Whether the heads can be trusted by their totals (with notes pending).
core::Result<bool> heads_match_table(Connection& c, Tokenizer& tokenizer);
// Whether the structure is the one recorded at the last upkeep (with no note pending).
core::Result<bool> structure_unchanged(Connection& c);
// Whether every row written or removed since the last upkeep is noted: the write counts moved by the notes.
core::Result<bool> writes_all_noted(Connection& c, std::int64_t pending);
// Whether the heads follow the table (`pending` notes): none exist, or the write counts are those of the notes and
// the table's structure (no note pending) or totals (notes pending) are those recorded plus the notes.
core::Result<bool> heads_follow_table(Connection& c, Tokenizer& tokenizer, std::int64_t pending);

// Makes the write counts and their triggers where missing (an earlier version's database, or the full-text table
// made again, which drops its triggers), dropping the heads then; whether they were missing. Counts of an earlier
// layout that were whole are carried over into the current one, the heads kept. In a write transaction.
core::Result<bool> ensure_write_counts(Connection& c);
core::Result<bool> write_counts_present(Connection& c);

// What the notes pending add to the table: rows and tokens (removals counted negative), rows written and removed.
struct NotesTotals {
    std::int64_t rows = 0;
    std::int64_t tokens = 0;
    std::int64_t written = 0;
    std::int64_t removed = 0;
};
core::Result<NotesTotals> notes_totals(Connection& c, Tokenizer& tokenizer);

// Drops the heads: at once for searches and writers (the words' entries go in the caller's transaction, so searches
// rank in full and writers stop noting), the heads' rows and the notes left for drop_heads_step.
core::Result<void> clear_heads(Connection& c);
// Whether a drop is under way: no word has an entry, yet heads' rows or notes are left.
core::Result<bool> heads_dropping(Connection& c);
// Removes what a drop left, statement after statement until `budget` has passed (one at least), inside the
// caller's write transaction; whether some is still left. A drop of a million rows' heads and fifty thousand notes
// in one transaction would hold every other writer for seconds.
core::Result<bool> drop_heads_step(Connection& c, std::chrono::milliseconds budget);
// The table's totals, structure and write counts as the heads now account for them (inside the write transaction
// that brought them up to date; less the notes still pending), and the row count the common words were last looked
// for at.
core::Result<void> record_state(Connection& c, Tokenizer& tokenizer,
                                std::optional<std::int64_t> scanned = std::nullopt);

// Notes applied in one write transaction, at most: a bulk rewrite's are applied over several, so that other
// writers wait for one of them at most.
inline constexpr std::int64_t notes_per_transaction = 2048;
// How long one transaction applies notes: at a million rows a batch of notes takes over a second, and every other
// writer waits for it.
inline constexpr std::chrono::milliseconds notes_transaction_time = FtsHeadOptions{}.notes_transaction_time;

// Applies the notes pending (or drops heads that no longer match the table) in one write transaction, as the
// upkeep's first step does.
core::Result<void> apply_notes(Connection& c);

// Asks the background upkeep of `c`'s database file for a round: `term` should get a head of at least that many
// rows; `distrust`: the heads do not match the table (nothing for a database without a file).
void request(Connection& c, std::optional<std::pair<std::string, std::int64_t>> term = std::nullopt,
             bool distrust = false);
// Whether a query found the heads misjudging a row, and the upkeep has not built them again since.
bool upkeep_distrusts(Connection& c);

}  // namespace lumora::store::fts_heads_detail
