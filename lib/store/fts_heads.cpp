#include "store/fts_heads.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <queue>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "log/logger.h"
#include "store/db_error.h"
#include "store/id_list.h"
#include "store/schema.h"

namespace lumora::store {

namespace {

constexpr std::string_view indexed_table = "unified_chunks_fts";
// More than this and the heads are dropped rather than updated (a table emptied or refilled at once); writers
// stop noting changes once there are more. The notes are applied in one write transaction, which this keeps to a
// few seconds: a longer one would hold the indexing's writers past their busy time-out.
constexpr std::int64_t change_reset_limit = 50'000;
constexpr double tolerance = 1e-9;
// Up to this many noted rows a query looks up whatever the size of its match.
constexpr std::int64_t query_note_limit = 4096;
// Noted rows read by one pass over their range of row ids: at least this many, and one row of the range in this
// many noted (a pass reads every matching row of the range).
constexpr std::size_t changed_range_minimum = 64;
constexpr std::int64_t changed_range_density = 8;

// The change triggers of an earlier version, dropped at set-up.
constexpr const char* old_trigger_names[] = {"unified_chunks_changes_insert", "unified_chunks_changes_delete",
                                             "unified_chunks_changes_update"};
constexpr const char* head_tables[] = {"unified_chunks_head_terms", "unified_chunks_heads", "unified_chunks_changes",
                                       "unified_chunks_heads_state"};

// The table's own tokenizer (FTS_TOKENIZER), to read the words of a row or a query phrase as the index does.
class Tokenizer {
public:
    Tokenizer() = default;
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    ~Tokenizer() {
        if (tokenizer_ != nullptr) module_.xDelete(tokenizer_);
    }

    core::Result<void> open(sqlite3* db) {
        fts5_api* api = detail::fts5_api_of(db);
        std::vector<std::string> words;
        for (std::size_t at = 0; at < FTS_TOKENIZER.size();) {
            const auto end = std::min(FTS_TOKENIZER.find(' ', at), FTS_TOKENIZER.size());
            if (end > at) words.emplace_back(FTS_TOKENIZER.substr(at, end - at));
            at = end + 1;
        }
        void* user = nullptr;
        if (api == nullptr || words.empty() ||
            api->xFindTokenizer(api, words[0].c_str(), &user, &module_) != SQLITE_OK) {
            return core::fail(core::Error(DbErrorCode::Sql, "the full-text tokenizer is not available"));
        }
        std::vector<const char*> args;
        for (std::size_t i = 1; i < words.size(); ++i) args.push_back(words[i].c_str());
        if (module_.xCreate(user, args.data(), static_cast<int>(args.size()), &tokenizer_) != SQLITE_OK) {
            tokenizer_ = nullptr;
            return core::fail(core::Error(DbErrorCode::Sql, "the full-text tokenizer could not be made"));
        }
        return {};
    }

    // The tokens of `text`; `query` tokenizes as a query phrase is.
    std::vector<std::string> tokens(std::string_view text, bool query) {
        std::vector<std::string> out;
        if (text.empty()) return out;
        module_.xTokenize(tokenizer_, &out, query ? FTS5_TOKENIZE_QUERY : FTS5_TOKENIZE_DOCUMENT, text.data(),
                          static_cast<int>(text.size()),
                          [](void* context, int flags, const char* token, int size, int, int) {
                              if ((flags & FTS5_TOKEN_COLOCATED) == 0) {
                                  static_cast<std::vector<std::string>*>(context)->emplace_back(token, size);
                              }
                              return SQLITE_OK;
                          });
        return out;
    }

private:
    fts5_tokenizer module_{};
    Fts5Tokenizer* tokenizer_ = nullptr;
};

// One phrase of the expression: its text as written (a valid expression on its own) and as the tokenizer reads it.
struct Phrase {
    std::string written;
    std::string text;
};

// The phrases of an OR of bare words or quoted phrases; nothing for any other expression.
std::optional<std::vector<Phrase>> or_phrases(std::string_view expression) {
    std::vector<Phrase> out;
    constexpr std::string_view separator = " OR ";
    std::size_t at = 0;
    while (true) {
        const auto end = expression.find(separator, at);
        const auto part = expression.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (part.empty()) return std::nullopt;
        Phrase phrase{std::string(part), {}};
        if (part.front() == '"') {
            if (part.size() < 2 || part.back() != '"') return std::nullopt;
            for (std::size_t i = 1; i + 1 < part.size(); ++i) {
                if (part[i] == '"') {
                    if (i + 2 >= part.size() || part[i + 1] != '"') return std::nullopt;
                    ++i;
                }
                phrase.text += part[i];
            }
        } else {
            if (part == "AND" || part == "OR" || part == "NOT" || part == "NEAR") return std::nullopt;
            for (const char c : part) {
                const auto u = static_cast<unsigned char>(c);
                if (u < 0x80 && !std::isalnum(u) && c != '_') return std::nullopt;
            }
            phrase.text = std::string(part);
        }
        out.push_back(std::move(phrase));
        if (end == std::string_view::npos) break;
        at = end + separator.size();
    }
    return out;
}

// The depth of a word's first head in a table of `rows` rows.
std::int64_t first_depth(const FtsHeadOptions& options, std::int64_t rows) {
    return std::min(std::max(options.depth, rows / std::max<std::int64_t>(1, options.depth_share)),
                    std::max(options.max_depth, options.depth));
}

struct HeadTerm {
    double avgdl = 1;     // the mean row length the head was cut at
    double floor = 0;     // every row outside the head weighs at most this at that mean length
    std::int64_t max_tf = 0;
    std::int64_t depth = 0;
    std::int64_t rows = 0;  // rows holding the word
};

// The whole table's entry of a word has scope ''; each source type's, the type's name ("-" for a row without one).
constexpr std::string_view whole_table = "";
std::string scope_of(std::string_view type) { return type.empty() ? std::string("-") : std::string(type); }

constexpr const char* head_term_columns = "avgdl, floor, max_tf, depth, rows";

HeadTerm head_term_at(const RowView& row, int first) {
    return HeadTerm{row.real(first), row.real(first + 1), row.int64(first + 2), row.int64(first + 3),
                    row.int64(first + 4)};
}

core::Result<std::optional<HeadTerm>> head_term(Connection& c, const std::string& term, std::string_view scope) {
    std::optional<HeadTerm> out;
    TRY(c.for_each(
        fmt::format("SELECT {} FROM unified_chunks_head_terms WHERE term = ? AND scope = ?", head_term_columns),
        std::array<Param, 2>{term, scope}, [&](const RowView& row) {
            out = head_term_at(row, 0);
            return false;
        }));
    return out;
}

// Whether the head tables exist (their set-up may have failed; keyword ranking then reads every match).
core::Result<bool> head_tables_present(Connection& c) {
    const auto found = TRY(c.fetch_int(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN (?, ?, ?, ?)",
        {std::string(head_tables[0]), std::string(head_tables[1]), std::string(head_tables[2]),
         std::string(head_tables[3])}));
    return found == 4;
}

core::Result<bool> heads_exist(Connection& c) {
    return TRY(c.fetch_int("SELECT EXISTS (SELECT 1 FROM unified_chunks_head_terms)")) != 0;
}

core::Result<void> ensure_vocab(Connection& c) {
    TRY(c.execute("CREATE VIRTUAL TABLE IF NOT EXISTS temp.unified_chunks_vocab USING fts5vocab(main, "
                  "unified_chunks_fts, row)"));
    TRY(c.execute("CREATE VIRTUAL TABLE IF NOT EXISTS temp.unified_chunks_instances USING fts5vocab(main, "
                  "unified_chunks_fts, instance)"));
    return {};
}

// The rows a word is found in, from the index (fts5vocab walks the word's postings without scoring them).
// (temp.unified_chunks_vocab, made by ensure_vocab.)
core::Result<std::int64_t> rows_holding(Connection& c, const std::string& term) {
    std::int64_t rows = 0;
    TRY(c.for_each("SELECT doc FROM temp.unified_chunks_vocab WHERE term = ?", std::array<Param, 1>{term},
                   [&](const RowView& row) {
                       rows = row.int64(0);
                       return false;
                   }));
    return rows;
}

core::Result<std::vector<std::uint8_t>> structure_record(Connection& c);

// Every row's length and source type, read once for the heads a round builds while the index stays as it was
// read (two ordered passes over the table, where each word's own look-up read them again per word).
struct RowFacts {
    std::vector<std::uint8_t> structure;  // the index's structure record when read
    std::vector<std::int64_t> ids;        // ascending
    std::vector<std::int64_t> lengths;
    std::vector<std::uint16_t> types;     // indexes into type_names
    std::vector<std::string> type_names;

    // Whether these are still the index's rows (no write since they were read).
    core::Result<bool> current(Connection& c) const {
        return !ids.empty() && TRY(structure_record(c)) == structure;
    }

    core::Result<void> read(Connection& c) {
        *this = RowFacts{};
        structure = TRY(structure_record(c));
        TRY(c.for_each("SELECT id, sz FROM unified_chunks_fts_docsize ORDER BY id", {}, [&](const RowView& row) {
            ids.push_back(row.int64(0));
            lengths.push_back(detail::record_total(row.blob(1)));
            return true;
        }));
        types.assign(ids.size(), 0);
        type_names.push_back(std::string());
        std::unordered_map<std::string, std::uint16_t> known{{std::string(), 0}};
        std::size_t next = 0;
        TRY(c.for_each("SELECT id, c2 FROM unified_chunks_fts_content ORDER BY id", {}, [&](const RowView& row) {
            const std::int64_t id = row.int64(0);
            while (next < ids.size() && ids[next] < id) ++next;
            if (next >= ids.size()) return false;
            if (ids[next] != id || row.is_null(1)) return true;
            const std::string type(row.text(1));
            auto [at, added] = known.try_emplace(type, static_cast<std::uint16_t>(type_names.size()));
            if (added) type_names.push_back(type);
            types[next] = at->second;
            return true;
        }));
        return {};
    }
};

// The rows holding the indexed token `term`, with its count in each, their lengths and source types, as
// detail::phrase_pass gives them for one phrase. Read from the token's postings: written as a query the token
// would be stemmed again, and a stem is not always its own stem. (temp.unified_chunks_instances, made by
// ensure_vocab.) With `facts` current, the lengths and types are taken from them.
core::Result<detail::PhrasePass> token_pass(Connection& c, const std::string& term, const RowFacts* facts = nullptr);

// The table's row count and token total (FTS5's averages record: varints, the row count then one total per column).
core::Result<std::pair<std::int64_t, std::int64_t>> table_totals(Connection& c) {
    std::int64_t rows = 0;
    std::int64_t tokens = 0;
    TRY(c.for_each("SELECT block FROM unified_chunks_fts_data WHERE id = 1", {}, [&](const RowView& row) {
        const auto bytes = row.blob(0);
        // The first varint alone, then the rest.
        std::size_t first = 0;
        while (first < bytes.size() && first < 8 && (bytes[first] & 0x80) != 0) ++first;
        first = std::min(first + 1, bytes.size());
        rows = detail::record_total(bytes.subspan(0, first));
        tokens = detail::record_total(bytes.subspan(first));
        return false;
    }));
    return std::pair{rows, tokens};
}

// The index's structure record (its segments and write counter): every write to the table, however small, flushes
// a new segment and changes it.
core::Result<detail::PhrasePass> token_pass(Connection& c, const std::string& term, const RowFacts* facts) {
    detail::PhrasePass pass;
    pass.phrases = 1;
    std::tie(pass.total_rows, pass.total_tokens) = TRY(table_totals(c));
    // The instances come in row order: counted here rather than grouped by the database.
    bool ordered = true;
    TRY(c.for_each("SELECT doc FROM temp.unified_chunks_instances WHERE term = ?", std::array<Param, 1>{term},
                   [&](const RowView& row) {
                       const std::int64_t doc = row.int64(0);
                       if (!pass.ids.empty() && pass.ids.back() == doc) {
                           ++pass.counts.back();
                       } else {
                           ordered = ordered && (pass.ids.empty() || pass.ids.back() < doc);
                           pass.ids.push_back(doc);
                           pass.counts.push_back(1);
                       }
                       return true;
                   }));
    if (!ordered) {
        return core::fail(core::Error(DbErrorCode::Sql, "the full-text index listed a word's rows out of order"));
    }
    pass.types.assign(pass.ids.size(), std::string());
    if (pass.ids.empty()) return pass;
    if (facts != nullptr) {
        pass.lengths.assign(pass.ids.size(), 0);
        std::size_t next = 0;
        for (std::size_t r = 0; r < pass.ids.size(); ++r) {
            const auto at = std::lower_bound(facts->ids.begin() + static_cast<std::ptrdiff_t>(next), facts->ids.end(),
                                             pass.ids[r]);
            next = static_cast<std::size_t>(at - facts->ids.begin());
            if (at == facts->ids.end() || *at != pass.ids[r]) continue;
            pass.lengths[r] = facts->lengths[next];
            pass.types[r] = facts->type_names[facts->types[next]];
        }
        return pass;
    }
    TRY(detail::read_lengths(c, indexed_table, pass));
    // The types in one ordered pass over the rows' contents, as the lengths are read.
    std::size_t next = 0;
    auto take_type = [&](const RowView& row) {
        const std::int64_t id = row.int64(0);
        while (next < pass.ids.size() && pass.ids[next] < id) ++next;
        if (next < pass.ids.size() && pass.ids[next] == id && !row.is_null(1)) pass.types[next] = row.text(1);
        return next < pass.ids.size();
    };
    if (pass.ids.size() * 4 > static_cast<std::size_t>(std::max<std::int64_t>(pass.total_rows, 1))) {
        TRY(c.for_each("SELECT id, c2 FROM unified_chunks_fts_content WHERE id BETWEEN ? AND ? ORDER BY id",
                       std::array<Param, 2>{pass.ids.front(), pass.ids.back()}, take_type));
    } else {
        TRY(c.for_each("SELECT id, c2 FROM unified_chunks_fts_content WHERE id IN (SELECT value FROM json_each(?)) "
                       "ORDER BY id",
                       std::array<Param, 1>{json_id_list(pass.ids)}, take_type));
    }
    return pass;
}

core::Result<std::vector<std::uint8_t>> structure_record(Connection& c) {
    std::vector<std::uint8_t> out;
    TRY(c.for_each("SELECT block FROM unified_chunks_fts_data WHERE id = 10", {}, [&](const RowView& row) {
        const auto bytes = row.blob(0);
        out.assign(bytes.begin(), bytes.end());
        return false;
    }));
    return out;
}

// The largest weight a row outside the head can have at mean length `avgdl`: for each frequency, the shortest row
// whose weight at the head's mean length is at most its floor.
double outside_bound(const HeadTerm& head, double avgdl) {
    if (head.floor <= 0) return 0;
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    double best = 0;
    for (std::int64_t tf = 1; tf <= head.max_tf; ++tf) {
        const double f = static_cast<double>(tf);
        const double x = head.avgdl * (f * (k1 + 1.0) / head.floor - f - k1 * (1 - b)) / (k1 * b);
        const double length = std::max(1.0, std::floor(x) - 1.0);
        best = std::max(best, detail::bm25_weight(f, length, avgdl));
    }
    return best * (1 + tolerance);
}

// Writes the heads of `term` from the rows holding it (phrase `p` of `pass`, which carries the rows' types): the
// whole table's floor at its depth-th weight, and per type the rows above that type's floor. A type's head is as
// deep as its share of the word's rows, and at least `type_depth` (a query of one type ranks among that type's rows
// alone, whose best lie deeper in the whole table's order); its floor is never above the whole table's, so that the
// rows above the latter are all in some type's head, marked as such.
core::Result<void> store_head(Connection& c, const std::string& term, const detail::PhrasePass& pass, std::size_t p,
                              std::size_t depth, std::size_t type_depth) {
    const double avgdl = pass.total_rows > 0 ? static_cast<double>(pass.total_tokens) / pass.total_rows : 1.0;
    struct Weighted {
        double weight;
        std::size_t row;
    };
    struct Scope {
        std::vector<Weighted> rows;
        std::int64_t max_tf = 0;
        double floor = 0;
        std::int64_t holding = 0;
    };
    auto cut = [](Scope& scope, std::size_t at, double ceiling) {
        scope.holding = static_cast<std::int64_t>(scope.rows.size());
        if (scope.rows.size() > at) {
            std::nth_element(scope.rows.begin(), scope.rows.begin() + static_cast<std::ptrdiff_t>(at),
                             scope.rows.end(), [](const Weighted& a, const Weighted& b) { return a.weight > b.weight; });
            scope.floor = scope.rows[at].weight;
        }
        scope.floor = std::min(scope.floor, ceiling);
        std::erase_if(scope.rows, [&](const Weighted& w) { return !(w.weight > scope.floor); });
    };
    Scope all;
    std::unordered_map<std::string, Scope> by_type;
    for (std::size_t r = 0; r < pass.ids.size(); ++r) {
        const auto tf = pass.counts[r * pass.phrases + p];
        if (tf == 0) continue;
        const Weighted w{detail::bm25_weight(tf, static_cast<double>(pass.lengths[r]), avgdl), r};
        all.rows.push_back(w);
        all.max_tf = std::max<std::int64_t>(all.max_tf, tf);
        Scope& scope = by_type[scope_of(pass.types[r])];
        scope.rows.push_back(w);
        scope.max_tf = std::max<std::int64_t>(scope.max_tf, tf);
    }
    // Only the whole table's floor and figures are kept of `all`: its rows are those of the types' heads.
    cut(all, depth, std::numeric_limits<double>::infinity());
    TRY(c.execute("DELETE FROM unified_chunks_heads WHERE term = ?", {term}));
    TRY(c.execute("DELETE FROM unified_chunks_head_terms WHERE term = ?", {term}));
    const std::string insert_term =
        "INSERT INTO unified_chunks_head_terms (term, scope, avgdl, floor, max_tf, depth, rows) VALUES (?, ?, ?, ?, "
        "?, ?, ?)";
    TRY(c.execute(insert_term, {term, std::string(whole_table), avgdl, all.floor, all.max_tf, std::int64_t(depth),
                                all.holding}));
    for (auto& [type, scope] : by_type) {
        const auto share = static_cast<std::size_t>(std::ceil(static_cast<double>(depth) *
                                                               static_cast<double>(scope.rows.size()) /
                                                               static_cast<double>(std::max<std::int64_t>(1, all.holding))));
        cut(scope, std::max(share, type_depth), all.floor);
        for (const auto& w : scope.rows) {
            TRY(c.execute("INSERT INTO unified_chunks_heads (term, above, row, tf, len, scope) VALUES (?, ?, ?, ?, ?, ?)",
                          {term, std::int64_t(w.weight > all.floor ? 1 : 0), pass.ids[w.row],
                           std::int64_t(pass.counts[w.row * pass.phrases + p]), pass.lengths[w.row], type}));
        }
        TRY(c.execute(insert_term, {term, type, avgdl, scope.floor, scope.max_tf, std::int64_t(depth),
                                    scope.holding}));
    }
    return {};
}

core::Result<void> clear_heads(Connection& c) {
    for (const char* sql : {"DELETE FROM unified_chunks_heads", "DELETE FROM unified_chunks_head_terms",
                            "DELETE FROM unified_chunks_changes", "DELETE FROM unified_chunks_heads_state"}) {
        TRY(c.execute(sql));
    }
    return {};
}

// The table's totals and structure as the heads now account for them (inside the write transaction that brought
// them up to date), and the row count the common words were last looked for at.
core::Result<void> record_state(Connection& c, std::optional<std::int64_t> scanned = std::nullopt) {
    const auto [rows, tokens] = TRY(table_totals(c));
    const auto structure = TRY(structure_record(c));
    std::optional<std::int64_t> kept = scanned;
    if (!kept) {
        TRY(c.for_each("SELECT scanned FROM unified_chunks_heads_state WHERE id = 1 AND scanned IS NOT NULL", {},
                       [&](const RowView& row) {
                           kept = row.int64(0);
                           return false;
                       }));
    }
    TRY(c.execute("INSERT OR REPLACE INTO unified_chunks_heads_state (id, rows, tokens, structure, scanned) VALUES (1, "
                  "?, ?, ?, ?)",
                  {rows, tokens, Blob(structure.begin(), structure.end()), kept ? Param(*kept) : Param(nullptr)}));
    return {};
}

// A noted row: its texts and type as written or removed.
struct Change {
    std::int64_t row;
    bool added;
    std::string text;
    std::string title;
    std::string scope;
};

core::Result<std::vector<Change>> changes_between(Connection& c, std::int64_t first, std::int64_t last) {
    std::vector<Change> changes;
    TRY(c.for_each("SELECT row, added, text, title, source_type FROM unified_chunks_changes WHERE seq BETWEEN ? AND ? "
                   "ORDER BY seq",
                   std::array<Param, 2>{first, last}, [&](const RowView& row) {
                       changes.push_back({row.int64(0), row.int64(1) != 0,
                                          row.is_null(2) ? std::string() : std::string(row.text(2)),
                                          row.is_null(3) ? std::string() : std::string(row.text(3)),
                                          scope_of(row.is_null(4) ? std::string_view() : row.text(4))});
                       return true;
                   }));
    return changes;
}

// The notes are removed from the first one on, so those left are numbered without gaps: their count is read from
// the first and the last (COUNT(*) would read every note's texts).
core::Result<std::int64_t> pending_notes(Connection& c) {
    return c.fetch_int("SELECT COALESCE((SELECT MAX(seq) FROM unified_chunks_changes) - (SELECT MIN(seq) FROM "
                       "unified_chunks_changes) + 1, 0)");
}

// Whether the heads can be trusted by their totals: none exist, or the table's totals are those recorded with the
// heads plus the noted rows. A writer that changed rows without noting them (or a table made again) leaves other
// totals.
core::Result<bool> heads_match_table(Connection& c, Tokenizer& tokenizer) {
    if (!TRY(heads_exist(c))) return true;
    std::optional<std::pair<std::int64_t, std::int64_t>> recorded;
    TRY(c.for_each("SELECT rows, tokens FROM unified_chunks_heads_state WHERE id = 1", {}, [&](const RowView& row) {
        recorded = std::pair{row.int64(0), row.int64(1)};
        return false;
    }));
    if (!recorded) return false;
    auto [rows, tokens] = *recorded;
    // Each note carries its row's length; one without (its row had no size record) is counted from its texts.
    TRY(c.for_each("SELECT COALESCE(SUM(CASE WHEN added THEN 1 ELSE -1 END), 0), COALESCE(SUM(CASE WHEN added THEN "
                   "len ELSE -len END), 0) FROM unified_chunks_changes WHERE len IS NOT NULL",
                   {}, [&](const RowView& row) {
                       rows += row.int64(0);
                       tokens += row.int64(1);
                       return false;
                   }));
    TRY(c.for_each("SELECT added, text, title FROM unified_chunks_changes WHERE len IS NULL", {},
                   [&](const RowView& row) {
                       const bool added = row.int64(0) != 0;
                       const auto length = static_cast<std::int64_t>(
                           tokenizer.tokens(row.is_null(1) ? std::string_view() : row.text(1), false).size() +
                           tokenizer.tokens(row.is_null(2) ? std::string_view() : row.text(2), false).size());
                       rows += added ? 1 : -1;
                       tokens += added ? length : -length;
                       return true;
                   }));
    return std::pair{rows, tokens} == TRY(table_totals(c));
}

// Whether the structure is the one recorded at the last upkeep (with no note pending: nothing was written since).
core::Result<bool> structure_unchanged(Connection& c) {
    std::optional<std::vector<std::uint8_t>> recorded;
    TRY(c.for_each("SELECT structure FROM unified_chunks_heads_state WHERE id = 1 AND structure IS NOT NULL", {},
                   [&](const RowView& row) {
                       const auto bytes = row.blob(0);
                       recorded.emplace(bytes.begin(), bytes.end());
                       return false;
                   }));
    return recorded && *recorded == TRY(structure_record(c));
}

// Brings the heads up to the rows written or removed since (inside a write transaction), in the order of the
// notes: a removed row's words leave their heads and their row counts; a written row's words count it, and it joins
// its type's head where its weight passes that head's floor (a type the word had no row of starts a head that holds
// all of them).
core::Result<void> apply_changes(Connection& c, Tokenizer& tokenizer) {
    const auto pending = TRY(pending_notes(c));
    if (pending > change_reset_limit) {
        log::info("database", fmt::format("{} full-text rows changed: word heads dropped and built again", pending));
        return clear_heads(c);
    }
    if (!TRY(heads_match_table(c, tokenizer))) {
        log::info("database", "Full-text rows changed unnoted: word heads dropped and built again");
        return clear_heads(c);
    }
    if (pending == 0) return {};
    using Key = std::pair<std::string, std::string>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::string>{}(k.first) * 31 + std::hash<std::string>{}(k.second);
        }
    };
    std::unordered_map<Key, HeadTerm, KeyHash> heads;
    TRY(c.for_each(fmt::format("SELECT term, scope, {} FROM unified_chunks_head_terms", head_term_columns), {},
                   [&](const RowView& row) {
                       heads.emplace(Key{std::string(row.text(0)), std::string(row.text(1))}, head_term_at(row, 2));
                       return true;
                   }));
    const auto last = TRY(c.fetch_int("SELECT MAX(seq) FROM unified_chunks_changes"));
    const auto first = TRY(c.fetch_int("SELECT MIN(seq) FROM unified_chunks_changes"));
    std::unordered_set<Key, KeyHash> touched;
    // A few thousand notes at a time, so that a bulk rewrite's texts are not all held at once.
    constexpr std::int64_t batch = 4096;
    for (std::int64_t from = first; !heads.empty() && from <= last; from += batch) {
        for (const auto& change : TRY(changes_between(c, from, std::min(last, from + batch - 1)))) {
            // The row's words and length as the index counts them.
            std::unordered_map<std::string, std::int64_t> frequency;
            std::int64_t length = 0;
            for (const auto* column : {&change.text, &change.title}) {
                for (auto& token : tokenizer.tokens(*column, false)) {
                    ++length;
                    ++frequency[std::move(token)];
                }
            }
            for (const auto& [term, tf] : frequency) {
                auto all = heads.find(Key{term, std::string(whole_table)});
                if (all == heads.end()) continue;
                const Key type_key{term, change.scope};
                auto type = heads.find(type_key);
                if (type == heads.end()) {
                    if (!change.added) continue;
                    type = heads.emplace(type_key, HeadTerm{all->second.avgdl, 0, 0, all->second.depth, 0}).first;
                }
                touched.insert(all->first);
                touched.insert(type_key);
                for (HeadTerm* head : {&all->second, &type->second}) {
                    if (!change.added) {
                        head->rows = std::max<std::int64_t>(0, head->rows - 1);
                    } else {
                        ++head->rows;
                        head->max_tf = std::max(head->max_tf, tf);
                    }
                }
                // (A row is in a word's heads once, above the whole table's floor or not.)
                TRY(c.execute("DELETE FROM unified_chunks_heads WHERE term = ? AND above IN (0, 1) AND row = ?",
                              {term, change.row}));
                const double weight =
                    detail::bm25_weight(static_cast<double>(tf), static_cast<double>(length), type->second.avgdl);
                if (change.added && weight > type->second.floor) {
                    TRY(c.execute("INSERT INTO unified_chunks_heads (term, above, row, tf, len, scope) VALUES (?, ?, ?, "
                                  "?, ?, ?)",
                                  {term, std::int64_t(weight > all->second.floor ? 1 : 0), change.row, tf, length,
                                   change.scope}));
                }
            }
        }
    }
    for (const auto& key : touched) {
        const HeadTerm& head = heads.at(key);
        TRY(c.execute("INSERT OR REPLACE INTO unified_chunks_head_terms (term, scope, avgdl, floor, max_tf, depth, "
                      "rows) VALUES (?, ?, ?, ?, ?, ?, ?)",
                      {key.first, key.second, head.avgdl, head.floor, head.max_tf, head.depth, head.rows}));
    }
    TRY(c.execute("DELETE FROM unified_chunks_changes WHERE seq <= ?", {last}));
    return {};
}

// A read transaction, so that the heads, the notes and the index are read at one moment.
class ReadSnapshot {
public:
    explicit ReadSnapshot(Connection& c) : c_(c) {}
    ~ReadSnapshot() { end(); }
    core::Result<void> begin() {
        TRY(c_.execute("BEGIN"));
        open_ = true;
        return {};
    }
    void end() {
        if (open_) (void)c_.execute("COMMIT");
        open_ = false;
    }

private:
    Connection& c_;
    bool open_ = false;
};

class Upkeep;
core::Result<void> refresh(Connection& c, const FtsHeadOptions& options, const std::atomic<bool>* stop,
                           Upkeep* upkeep);

// What queries ask of the background upkeep of one database file, and its thread.
class Upkeep {
public:
    explicit Upkeep(std::string file) : file_(std::move(file)) {}
    ~Upkeep() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // `term` should get a head of at least `depth` rows; `distrust`: the heads do not match the table.
    void request(std::optional<std::pair<std::string, std::int64_t>> term = std::nullopt, bool distrust = false) {
        {
            std::lock_guard lock(mutex_);
            if (term) {
                auto& depth = wanted_[term->first];
                depth = std::max(depth, term->second);
            }
            distrust_ = distrust_ || distrust;
            woken_ = true;
            if (!running_ && !stop_) {
                // (A thread that left has released the lock for good: it only returns.)
                if (thread_.joinable()) thread_.join();
                running_ = true;
                thread_ = std::thread([this] { run(); });
            }
        }
        wake_.notify_all();
    }

    // The words asked for since the last take. (The heads stay distrusted until `trusted` after their drop.)
    std::map<std::string, std::int64_t> take_wanted() {
        std::lock_guard lock(mutex_);
        return std::exchange(wanted_, {});
    }
    void trusted() {
        std::lock_guard lock(mutex_);
        distrust_ = false;
    }
    bool distrusted() {
        std::lock_guard lock(mutex_);
        return distrust_;
    }

    bool idle() {
        std::lock_guard lock(mutex_);
        return !woken_ && !busy_ && wanted_.empty() && !distrust_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // The thread leaves after a quiet minute, and comes back at the next request.
            if (!wake_.wait_for(lock, std::chrono::seconds(60), [&] { return woken_ || stop_; })) break;
            if (stop_) break;
            busy_ = true;
            // A writer notes row after row: wait until it has been quiet for a moment (or a while has passed), so
            // that a run is applied in a few rounds rather than one per row.
            const auto started = std::chrono::steady_clock::now();
            while (woken_ && !stop_ && std::chrono::steady_clock::now() - started < std::chrono::seconds(2)) {
                woken_ = false;
                wake_.wait_for(lock, std::chrono::milliseconds(150), [&] { return stop_; });
            }
            woken_ = false;
            if (stop_) break;
            lock.unlock();
            const bool done = round();
            lock.lock();
            busy_ = false;
            // A failed round (the file busy or gone) is tried again at the next note or query.
            (void)done;
        }
        running_ = false;
    }

    bool round() {
        // A file removed meanwhile (a test's, say) is not made again.
        std::error_code error;
        if (!std::filesystem::exists(file_, error)) return false;
        auto connection = Connection::open(file_, std::chrono::milliseconds(30'000));
        if (!connection) return false;
        auto done = refresh(**connection, {}, &stopping_, this);
        if (!done) {
            log::warn("database", fmt::format("Keyword word heads not brought up to date: {}", done.error().message()));
        }
        return static_cast<bool>(done);
    }

    std::string file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool busy_ = false;
    bool stop_ = false;
    bool running_ = false;
    std::atomic<bool> stopping_ = false;
    std::map<std::string, std::int64_t> wanted_;
    bool distrust_ = false;
    std::thread thread_;
};

// The upkeep of `c`'s database file, made on first use; nothing for a database without a file.
Upkeep* upkeep_of(Connection& c) {
    const char* name = sqlite3_db_filename(c.handle(), "main");
    if (name == nullptr || *name == '\0') return nullptr;
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Upkeep>> all;
    std::lock_guard lock(mutex);
    auto& slot = all[name];
    if (!slot) slot = std::make_unique<Upkeep>(name);
    return slot.get();
}

void request(Connection& c, std::optional<std::pair<std::string, std::int64_t>> term = std::nullopt,
             bool distrust = false) {
    if (auto* upkeep = upkeep_of(c)) upkeep->request(std::move(term), distrust);
}

struct Candidate {
    std::int64_t rowid = 0;
    double upper = 0;        // the most the row can score
    bool exact = false;      // every part known: upper is the score
    bool from_head = false;  // some part read from a head (not from the index itself)
};

core::Result<Bm25Ranking> rank_top(Connection& c, std::string_view expression, std::size_t count,
                                   const FtsHeadOptions& options, std::vector<std::string> types);

core::Result<Bm25Ranking> rank_all(Connection& c, std::string_view expression, std::span<const std::string> types) {
    return rank_by_bm25(c, indexed_table, expression, types);
}

core::Result<Bm25Ranking> rank_top(Connection& c, std::string_view expression, std::size_t count,
                                   const FtsHeadOptions& options, std::vector<std::string> types) {
    const auto phrases = or_phrases(expression);
    if (!phrases || count == 0 || !TRY(head_tables_present(c))) return rank_all(c, expression, types);
    TRY(detail::register_fts_functions(c.handle()));
    TRY(ensure_vocab(c));
    Tokenizer tokenizer;
    TRY(tokenizer.open(c.handle()));
    // A phrase of one token can use that word's head.
    std::vector<std::optional<std::string>> terms;
    std::vector<std::vector<std::string>> phrase_tokens;
    for (const auto& phrase : *phrases) {
        auto tokens = tokenizer.tokens(phrase.text, true);
        terms.push_back(tokens.size() == 1 ? std::optional(tokens[0]) : std::nullopt);
        phrase_tokens.push_back(std::move(tokens));
    }
    std::vector<std::string> scopes;
    for (const auto& type : types) scopes.push_back(scope_of(type));
    auto wanted = [&](std::string_view type) { return types.empty() || std::ranges::find(types, type) != types.end(); };

    ReadSnapshot snapshot(c);
    TRY(snapshot.begin());
    // Heads are trusted only as far as they follow the table: with no note pending, the index must be as the last
    // upkeep left it; with notes, its totals must be those plus the notes (and the rows taken from heads are checked
    // below). Past a few thousand notes, the upkeep will have applied them sooner than a query can look them up.
    const bool any_heads = TRY(heads_exist(c));
    const auto pending = any_heads ? TRY(pending_notes(c)) : 0;
    if (any_heads) {
        // A query found a row the heads misjudge: none is trusted until the upkeep has built them again.
        if (auto* upkeep = upkeep_of(c); upkeep != nullptr && upkeep->distrusted()) {
            request(c);
            return rank_all(c, expression, types);
        }
        if (pending == 0 ? !TRY(structure_unchanged(c)) : !TRY(heads_match_table(c, tokenizer))) {
            request(c, std::nullopt, true);
            return rank_all(c, expression, types);
        }
    }
    // Rows noted since the heads were brought up to date are scored from the index, whatever the heads say of them,
    // and the words' row counts taken from the index. Where they lie densely (a run's new rows, at the end of the
    // table) the query's rows among them are read in one pass over that range of row ids, which the index seeks
    // to; the others are looked up one by one, unless that would cost more than ranking the whole match.
    std::unordered_set<std::int64_t> changed;
    std::unordered_set<std::int64_t> gone;  // not (or no longer) a row the query can return: heads' entries skipped
    std::optional<std::pair<std::int64_t, std::int64_t>> changed_range;
    // Each noted row's first and last notes (number and whether written), and whether the query may return it.
    struct Note {
        std::int64_t seq = 0;
        bool written = false;
    };
    struct RowNotes {
        Note first, last;
        bool returnable = false;
    };
    std::map<std::int64_t, RowNotes> notes_of;
    if (pending > 0) {
        // A row whose last note is its removal is no longer in the table (the notes and the change share a
        // transaction; a removal noted and not made shows in the totals checked above); one last written with a type
        // not asked for is not a result.
        TRY(c.for_each("SELECT row, seq, added, source_type FROM unified_chunks_changes ORDER BY row, seq", {},
                       [&](const RowView& row) {
                           const bool added = row.int64(2) != 0;
                           auto [at, first] = notes_of.try_emplace(row.int64(0));
                           if (first) at->second.first = {row.int64(1), added};
                           at->second.last = {row.int64(1), added};
                           at->second.returnable =
                               added && wanted(row.is_null(3) ? std::string_view() : row.text(3));
                           return true;
                       }));
        std::vector<std::int64_t> noted;
        for (const auto& [row, notes] : notes_of) {
            if (notes.returnable) {
                noted.push_back(row);
            } else {
                gone.insert(row);
            }
        }
        std::size_t first_in_range = noted.size();
        for (std::size_t i = noted.size(); i-- > 0;) {
            const auto in_range = static_cast<std::int64_t>(noted.size() - i);
            if (in_range * changed_range_density >= noted.back() - noted[i] + 1) first_in_range = i;
        }
        if (noted.empty() || noted.size() - first_in_range < changed_range_minimum) first_in_range = noted.size();
        if (first_in_range < noted.size()) changed_range = std::pair{noted[first_in_range], noted.back()};
        changed.insert(noted.begin(), noted.begin() + static_cast<std::ptrdiff_t>(first_in_range));
    }
    auto in_changed_range = [&](std::int64_t id) {
        return changed_range && id >= changed_range->first && id <= changed_range->second;
    };
    const auto [total_rows, total_tokens] = TRY(table_totals(c));
    if (total_rows <= 0) return Bm25Ranking{};
    const double avgdl = static_cast<double>(total_tokens) / static_cast<double>(total_rows);
    const std::int64_t common = std::max(options.min_rows, total_rows / std::max<std::int64_t>(1, options.min_share));

    const std::size_t n = phrases->size();
    std::vector<std::optional<HeadTerm>> heads(n);
    std::vector<double> outside(n, 0.0);  // the most a row (of the types asked for) outside phrase p's heads adds
    std::string rest;                     // the phrases read in full
    std::vector<std::size_t> rest_index;
    for (std::size_t p = 0; p < n; ++p) {
        if (terms[p]) heads[p] = TRY(head_term(c, *terms[p], whole_table));
        if (!heads[p]) {
            // A common word without a head yet: read in full this time, and its head made in the background.
            if (terms[p] && TRY(rows_holding(c, *terms[p])) >= common) {
                request(c, std::pair{*terms[p], first_depth(options, total_rows)});
            }
            rest += (rest.empty() ? "" : " OR ") + (*phrases)[p].written;
            rest_index.push_back(p);
        }
    }
    // The rows holding a phrase read in full, with the counts of every phrase (the query's phrases come first in
    // the expression, so they keep their places): FTS5 walks the rarer phrases and seeks in the common words'
    // postings, so these rows need no look-up.
    detail::PhrasePass pass;
    if (!rest.empty()) {
        pass = TRY(detail::phrase_pass(c, indexed_table,
                                       rest_index.size() == n ? std::string(expression)
                                                              : fmt::format("({}) AND ({})", expression, rest),
                                       !types.empty()));
    }

    // A look-up costs about what ranking ten matching rows in full does.
    if (changed.size() > static_cast<std::size_t>(query_note_limit)) {
        std::size_t matching = pass.ids.size();
        for (const auto& head : heads) matching += head ? static_cast<std::size_t>(head->rows) : 0;
        if (changed.size() * 10 > matching) {
            request(c);
            return rank_all(c, expression, types);
        }
    }
    // The noted rows' range read in one pass, every phrase counted, of every type.
    detail::PhrasePass ranged;
    if (changed_range) {
        ranged = TRY(detail::phrase_pass(c, indexed_table, expression, true, changed_range));
    }
    // With rows noted, a word's row count is the one its head recorded, moved by each noted row: one first noted as
    // written is new, one first noted as removed held what that note's texts hold; one last noted as removed holds
    // nothing now, one last written holds what the range's pass found, or what that last note's texts hold. Texts of
    // notes are read only for a few thousand rows; past that the count is read from the index.
    std::vector<std::int64_t> moved(n, 0);
    bool moves_counted = false;
    if (pending > 0 && std::ranges::any_of(heads, [](const auto& head) { return head.has_value(); })) {
        std::vector<std::pair<std::int64_t, int>> to_read;  // a note's number, and +1 (holds now) or -1 (held)
        std::unordered_map<std::int64_t, std::size_t> ranged_at;
        for (std::size_t r = 0; r < ranged.ids.size(); ++r) ranged_at.emplace(ranged.ids[r], r);
        for (const auto& [row, notes] : notes_of) {
            if (!notes.first.written) to_read.emplace_back(notes.first.seq, -1);
            if (!notes.last.written) continue;
            if (in_changed_range(row)) {
                const auto at = ranged_at.find(row);
                if (at == ranged_at.end()) continue;
                for (std::size_t p = 0; p < n; ++p) {
                    if (heads[p] && ranged.counts[at->second * ranged.phrases + p] > 0) ++moved[p];
                }
            } else {
                to_read.emplace_back(notes.last.seq, +1);
            }
        }
        if (to_read.size() <= static_cast<std::size_t>(query_note_limit)) {
            for (const auto& [seq, sign] : to_read) {
                TRY(c.for_each("SELECT text, title FROM unified_chunks_changes WHERE seq = ?", std::array<Param, 1>{seq},
                               [&](const RowView& row) {
                                   std::unordered_set<std::string> held;
                                   for (int column = 0; column < 2; ++column) {
                                       if (row.is_null(column)) continue;
                                       for (auto& token : tokenizer.tokens(row.text(column), false)) {
                                           held.insert(std::move(token));
                                       }
                                   }
                                   for (std::size_t p = 0; p < n; ++p) {
                                       if (heads[p] && held.contains(*terms[p])) moved[p] += sign;
                                   }
                                   return false;
                               }));
            }
            moves_counted = true;
        }
    }
    // IDF per phrase: counted in the pass (every row holding a phrase read in full is in it, whatever its type), or
    // the word's row count in the whole table.
    std::vector<double> idf(n, 0.0);
    if (!rest.empty()) {
        const auto hits = pass.hits();
        // (No row holds any of them when the pass is empty.)
        for (const std::size_t p : rest_index) {
            if (p < hits.size()) idf[p] = detail::bm25_idf(total_rows, hits[p]);
        }
    }
    double unseen = 0;  // the most a row in no head and not in the pass scores
    for (std::size_t p = 0; p < n; ++p) {
        if (!heads[p]) continue;
        const std::int64_t holding = pending == 0  ? heads[p]->rows
                                     : moves_counted ? heads[p]->rows + moved[p]
                                                     : TRY(rows_holding(c, *terms[p]));
        idf[p] = detail::bm25_idf(total_rows, holding);
        double bound = 0;
        if (types.empty()) {
            bound = outside_bound(*heads[p], avgdl);
        } else {
            // A type without an entry has no row holding the word.
            for (const auto& scope : scopes) {
                if (const auto head = TRY(head_term(c, *terms[p], scope))) {
                    bound = std::max(bound, outside_bound(*head, avgdl));
                }
            }
        }
        outside[p] = idf[p] * bound;
        unseen += outside[p];
    }

    // Each candidate's score by term, NaN where not known yet.
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    std::unordered_map<std::int64_t, std::size_t> slot;
    {
        std::size_t expected = pass.ids.size();
        for (const auto& head : heads) expected += head ? static_cast<std::size_t>(head->depth) * 2 : 0;
        slot.reserve(std::min<std::size_t>(expected, 1 << 20));
    }
    std::vector<std::int64_t> ids;
    std::vector<double> parts;
    std::vector<bool> from_head;
    auto candidate = [&](std::int64_t id, bool in_pass) -> std::size_t {
        auto [at, added] = slot.try_emplace(id, ids.size());
        if (added) {
            ids.push_back(id);
            from_head.push_back(false);
            // A row outside the pass holds none of the phrases read in full.
            for (std::size_t p = 0; p < n; ++p) parts.push_back(heads[p] || in_pass ? unknown : 0.0);
        }
        return at->second;
    };
    // A pass counts every phrase of its rows: they are known whole.
    auto take_pass = [&](const detail::PhrasePass& known) {
        for (std::size_t r = 0; r < known.ids.size(); ++r) {
            if (!types.empty() && !wanted(known.types[r])) continue;
            const std::size_t s = candidate(known.ids[r], true);
            for (std::size_t p = 0; p < n; ++p) {
                parts[s * n + p] = idf[p] * detail::bm25_weight(known.counts[r * known.phrases + p],
                                                               static_cast<double>(known.lengths[r]), avgdl);
            }
        }
    };
    take_pass(pass);
    // The noted rows' range (the heads' entries in it are not read).
    take_pass(ranged);
    std::vector<std::tuple<std::size_t, std::string, std::size_t>> deepen;
    for (std::size_t p = 0; p < n; ++p) {
        if (!heads[p]) continue;
        if (heads[p]->depth < options.max_depth) {
            deepen.emplace_back(p, *terms[p], static_cast<std::size_t>(heads[p]->depth) * 4);
        }
        // Of every type, only the rows above the whole table's floor: the others weigh no more than the bound of
        // the rows outside the heads, which a row found through another phrase's head is given for this phrase.
        // (Marked as they were stored, so that only those are read.)
        const HeadTerm& head = *heads[p];
        TRY(c.for_each(types.empty() ? "SELECT row, tf, len, scope FROM unified_chunks_heads WHERE term = ? AND above = 1"
                                     : "SELECT row, tf, len, scope FROM unified_chunks_heads WHERE term = ?",
                       std::array<Param, 1>{*terms[p]}, [&](const RowView& row) {
                           if (!types.empty() && std::ranges::find(scopes, row.text(3)) == scopes.end()) return true;
                           if (types.empty() && !(detail::bm25_weight(static_cast<double>(row.int64(1)),
                                                                      static_cast<double>(row.int64(2)), head.avgdl) >
                                                  head.floor)) {
                               return true;
                           }
                           if (in_changed_range(row.int64(0)) || gone.contains(row.int64(0))) return true;
                           // Rows of the pass are all in already, every part known; a new one holds no phrase
                           // read in full.
                           const std::size_t s = candidate(row.int64(0), false);
                           if (!std::isnan(parts[s * n + p])) return true;
                           parts[s * n + p] = idf[p] * detail::bm25_weight(static_cast<double>(row.int64(1)),
                                                                          static_cast<double>(row.int64(2)), avgdl);
                           from_head[s] = true;
                           return true;
                       }));
    }
    for (const auto id : changed) candidate(id, true);

    std::vector<Candidate> order(ids.size());
    for (std::size_t s = 0; s < ids.size(); ++s) {
        Candidate& cand = order[s];
        cand.rowid = ids[s];
        cand.exact = !changed.contains(ids[s]);
        cand.from_head = from_head[s];
        double score = 0;
        for (std::size_t p = 0; p < n; ++p) {
            const double part = parts[s * n + p];
            if (std::isnan(part)) {
                cand.exact = false;
                score += outside[p];
            } else {
                score += part;
            }
        }
        cand.upper = changed.contains(ids[s]) ? std::numeric_limits<double>::infinity() : score;
    }
    // Taken best bound first from a heap: a query usually settles after a small share of its candidates.
    auto weaker_bound = [](const Candidate& a, const Candidate& b) {
        return a.upper != b.upper ? a.upper < b.upper : a.rowid > b.rowid;
    };
    std::ranges::make_heap(order, weaker_bound);

    // Scored best bound first, until the count-th best is above every bound left.
    // (Positive scores here: higher is better, ties to the lower row id.) The heap's top is the weakest kept row.
    auto stronger = [](const Bm25Row& a, const Bm25Row& b) {
        return a.score != b.score ? a.score > b.score : a.rowid < b.rowid;
    };
    std::priority_queue<Bm25Row, std::vector<Bm25Row>, decltype(stronger)> kept(stronger);
    auto settled = [&](double bound) {
        return kept.size() == count && kept.top().score > bound + tolerance * std::abs(bound);
    };
    // A look-up reads the row's texts and counts each phrase as the index does: the same tokens, a phrase being its
    // tokens one after the other within a column, the row's length its number of tokens.
    // Nothing for a row that holds none of the phrases, is of another type (or is gone).
    auto look_up = [&](std::int64_t id) -> core::Result<std::optional<double>> {
        std::optional<double> score;
        TRY(c.for_each("SELECT c0, c3, c2 FROM unified_chunks_fts_content WHERE id = ?", std::array<Param, 1>{id},
                       [&](const RowView& row) {
                           if (!types.empty() && !wanted(row.is_null(2) ? std::string_view() : row.text(2))) {
                               return false;
                           }
                           std::vector<std::uint32_t> tf(n, 0);
                           std::int64_t length = 0;
                           for (int column = 0; column < 2; ++column) {
                               if (row.is_null(column)) continue;
                               const auto tokens = tokenizer.tokens(row.text(column), false);
                               length += static_cast<std::int64_t>(tokens.size());
                               for (std::size_t p = 0; p < n; ++p) {
                                   const auto& want = phrase_tokens[p];
                                   if (want.empty() || want.size() > tokens.size()) continue;
                                   for (std::size_t at = 0; at + want.size() <= tokens.size(); ++at) {
                                       if (std::equal(want.begin(), want.end(), tokens.begin() + at)) ++tf[p];
                                   }
                               }
                           }
                           if (std::ranges::all_of(tf, [](std::uint32_t f) { return f == 0; })) return false;
                           double sum = 0;
                           for (std::size_t p = 0; p < n; ++p) {
                               sum += idf[p] * detail::bm25_weight(tf[p], static_cast<double>(length), avgdl);
                           }
                           score = sum;
                           return false;
                       }));
        return score;
    };
    bool done = false;
    // Past this many look-ups the full pass is cheaper, and the heads grow. (The noted rows are all looked up:
    // their number was weighed against the full pass above.)
    const std::size_t lookup_limit = std::max<std::size_t>(8192, count * 64) + changed.size();
    std::size_t lookups = 0;
    bool gave_up = false;
    std::unordered_set<std::int64_t> taken_from_heads;  // kept rows scored from heads alone
    for (auto end = order.end(); end != order.begin();) {
        std::ranges::pop_heap(order.begin(), end, weaker_bound);
        const Candidate& cand = *--end;
        if (settled(std::max(cand.upper, unseen))) {
            done = true;
            break;
        }
        double score = cand.upper;
        bool from_heads = false;
        if (!cand.exact) {
            if (++lookups > lookup_limit) {
                gave_up = true;
                break;
            }
            const auto found = TRY(look_up(cand.rowid));
            if (!found) continue;  // removed since, or of another type
            score = *found;
        } else {
            // The same sum, in the same order, as a full ranking makes.
            score = 0;
            const std::size_t s = slot.at(cand.rowid);
            for (std::size_t p = 0; p < n; ++p) score += parts[s * n + p];
            from_heads = cand.from_head;
        }
        const Bm25Row row{cand.rowid, score};
        if (kept.size() < count) {
            kept.push(row);
            if (from_heads) taken_from_heads.insert(row.rowid);
        } else if (stronger(row, kept.top())) {
            taken_from_heads.erase(kept.top().rowid);
            kept.pop();
            kept.push(row);
            if (from_heads) taken_from_heads.insert(row.rowid);
        }
    }
    // All candidates scored: settled when no row outside them can reach the weakest kept one (or none exists).
    if (!done && !gave_up) done = unseen <= 0 || settled(unseen);
    if (!done) {
        for (const auto& [p, term, depth] : deepen) request(c, std::pair{term, static_cast<std::int64_t>(depth)});
        return rank_all(c, expression, types);
    }
    std::vector<Bm25Row> best;
    while (!kept.empty()) {
        best.push_back(Bm25Row{kept.top().rowid, -kept.top().score});
        kept.pop();
    }
    std::ranges::reverse(best);
    // The rows the heads alone scored are read again: a row the heads misjudge was changed by a writer that did not
    // note it (one the structure check cannot tell from the noted writers around it).
    {
        for (const auto& row : best) {
            if (!taken_from_heads.contains(row.rowid)) continue;
            const auto found = TRY(look_up(row.rowid));
            if (!found || std::abs(*found + row.score) > tolerance * std::abs(row.score) * 10) {
                request(c, std::nullopt, true);
                return rank_all(c, expression, types);
            }
        }
    }
    const bool complete = unseen <= 0 && best.size() < count;
    Bm25Ranking::Refill refill;
    if (!complete) {
        refill = [&c, text = std::string(expression), options, types](std::size_t deeper) {
            return rank_top(c, text, deeper, options, types);
        };
    }
    return Bm25Ranking(std::move(best), std::move(refill));
}

}  // namespace

core::Result<void> ensure_fts_heads(Connection& c) {
    // Tables of another layout (an earlier one) are made again. The state's `token_postings` column marks heads read
    // from their tokens' own postings: earlier heads of a word whose stem is not its own stem held another word's rows.
    const auto current = TRY(c.fetch_int(
        "SELECT (SELECT COUNT(*) FROM pragma_table_info('unified_chunks_changes') WHERE name = 'source_type') + "
        "(SELECT COUNT(*) FROM pragma_table_info('unified_chunks_head_terms') WHERE name = 'scope') + (SELECT "
        "COUNT(*) FROM pragma_table_info('unified_chunks_heads') WHERE name = 'scope') + (SELECT COUNT(*) FROM "
        "pragma_table_info('unified_chunks_heads_state') WHERE name = 'structure') + (SELECT COUNT(*) FROM "
        "pragma_table_info('unified_chunks_heads_state') WHERE name = 'token_postings') + (SELECT COUNT(*) FROM "
        "pragma_table_info('unified_chunks_changes') WHERE name = 'len') + (SELECT COUNT(*) FROM "
        "pragma_table_info('unified_chunks_heads') WHERE name = 'above')"));
    const auto existing = TRY(c.fetch_int(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('unified_chunks_changes', "
        "'unified_chunks_head_terms', 'unified_chunks_heads', 'unified_chunks_heads_state')"));
    const bool remake = existing > 0 && current != 7;
    const auto triggers = TRY(c.fetch_int(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?, ?, ?)",
        {std::string(old_trigger_names[0]), std::string(old_trigger_names[1]), std::string(old_trigger_names[2])}));
    if (!remake && existing == 4 && triggers == 0) {
        // The upkeep looks at the index once the program starts (heads missing or behind are made then).
        request(c);
        return {};
    }
    {
        auto transaction = TRY(c.begin_immediate());
        // The program keeps no triggers: the writers note their rows themselves.
        for (const char* name : old_trigger_names) TRY(c.execute(fmt::format("DROP TRIGGER IF EXISTS {}", name)));
        if (remake) {
            for (const char* name : head_tables) TRY(c.execute(fmt::format("DROP TABLE IF EXISTS {}", name)));
        }
        for (const char* sql :
             {"CREATE TABLE IF NOT EXISTS unified_chunks_head_terms (term TEXT NOT NULL, scope TEXT NOT NULL, avgdl "
              "REAL NOT NULL, floor REAL NOT NULL, max_tf INTEGER NOT NULL, depth INTEGER NOT NULL, rows INTEGER NOT "
              "NULL, PRIMARY KEY (term, scope)) WITHOUT ROWID",
              // `above`: the row weighs more than the whole table's floor (the rows a query of every type reads).
              "CREATE TABLE IF NOT EXISTS unified_chunks_heads (term TEXT NOT NULL, above INTEGER NOT NULL, row "
              "INTEGER NOT NULL, tf INTEGER NOT NULL, len INTEGER NOT NULL, scope TEXT NOT NULL, PRIMARY KEY (term, "
              "above, row)) WITHOUT ROWID",
              // A row's texts and type as written or removed, so that its words can be counted in or out later.
              "CREATE TABLE IF NOT EXISTS unified_chunks_changes (seq INTEGER PRIMARY KEY, row INTEGER NOT NULL, "
              "added INTEGER NOT NULL, text TEXT, title TEXT, source_type TEXT, len INTEGER)",
              // What queries read of the notes, without their texts.
              "CREATE INDEX IF NOT EXISTS unified_chunks_changes_by_row ON unified_chunks_changes (row, seq, added, "
              "len, source_type)",
              // The full-text table's row and token totals and structure record when the heads were last brought
              // up to date, and its row count when its common words were last looked for.
              "CREATE TABLE IF NOT EXISTS unified_chunks_heads_state (id INTEGER PRIMARY KEY CHECK (id = 1), rows "
              "INTEGER NOT NULL, tokens INTEGER NOT NULL, structure BLOB, scanned INTEGER, token_postings INTEGER)"}) {
            TRY(c.execute(sql));
        }
        // Heads kept up by the earlier triggers start again.
        if (triggers > 0) TRY(clear_heads(c));
        TRY(transaction.commit());
    }
    request(c);
    return {};
}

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

core::Result<Bm25Ranking> rank_top_by_bm25(Connection& c, std::string_view table, std::string_view expression,
                                           std::size_t count, const FtsHeadOptions& options,
                                           std::span<const std::string> types) {
    if (table != indexed_table) return rank_by_bm25(c, table, expression, types);
    return rank_top(c, expression, count, options, std::vector<std::string>(types.begin(), types.end()));
}

core::Result<void> refresh_fts_heads(Connection& c, const FtsHeadOptions& options, const std::atomic<bool>* stop) {
    return refresh(c, options, stop, upkeep_of(c));
}

void request_fts_upkeep(Connection& c) { request(c); }

core::Result<bool> fts_upkeep_idle(Connection& c) {
    auto* upkeep = upkeep_of(c);
    if (upkeep != nullptr && !upkeep->idle()) return false;
    if (!TRY(head_tables_present(c))) return true;
    return TRY(pending_notes(c)) == 0;
}

namespace {

core::Result<void> refresh(Connection& c, const FtsHeadOptions& options, const std::atomic<bool>* stop,
                           Upkeep* upkeep) {
    if (!TRY(head_tables_present(c))) return {};
    TRY(detail::register_fts_functions(c.handle()));
    TRY(ensure_vocab(c));
    Tokenizer tokenizer;
    TRY(tokenizer.open(c.handle()));
    const bool distrust = upkeep != nullptr && upkeep->distrusted();
    const auto wanted = upkeep != nullptr ? upkeep->take_wanted() : std::map<std::string, std::int64_t>{};
    auto stopped = [&] { return stop != nullptr && stop->load(); };

    // The notes first; heads that no longer follow the table are dropped (and built again below).
    std::optional<std::int64_t> scanned;
    {
        auto transaction = TRY(c.begin_immediate());
        const bool any = TRY(heads_exist(c));
        if (any && (distrust || (TRY(pending_notes(c)) == 0 && !TRY(structure_unchanged(c))))) {
            log::info("database", "Full-text rows changed unnoted: word heads dropped and built again");
            TRY(clear_heads(c));
        } else {
            TRY(apply_changes(c, tokenizer));
        }
        TRY(c.for_each("SELECT scanned FROM unified_chunks_heads_state WHERE id = 1 AND scanned IS NOT NULL", {},
                       [&](const RowView& row) {
                           scanned = row.int64(0);
                           return false;
                       }));
        TRY(record_state(c));
        TRY(transaction.commit());
    }
    if (distrust && upkeep != nullptr) upkeep->trusted();

    // The common words without a head: looked for after a fresh build or a bulk rewrite (the heads dropped), and
    // whenever the table has grown or shrunk by an eighth since the last look.
    const auto total_rows = TRY(table_totals(c)).first;
    const std::int64_t common = std::max(options.min_rows, total_rows / std::max<std::int64_t>(1, options.min_share));
    // The words to build, those queries asked for first, then the most common first: until its head is made, a
    // word is read in full at each query, and the most common cost the most.
    struct Planned {
        std::string term;
        std::int64_t depth = 0;
        std::int64_t rows = 0;
    };
    std::vector<Planned> build;
    auto plan_asked = [&](const std::map<std::string, std::int64_t>& asked) -> core::Result<void> {
        std::vector<Planned> first;
        for (const auto& [term, depth] : asked) {
            const auto target = std::min(depth, std::max(options.max_depth, options.depth));
            const auto head = TRY(head_term(c, term, whole_table));
            if (head && head->depth >= target) continue;
            auto planned = std::ranges::find(build, term, &Planned::term);
            std::int64_t deepest = target;
            if (planned != build.end()) {
                deepest = std::max(deepest, planned->depth);
                build.erase(planned);
            }
            first.push_back({term, deepest, 0});
        }
        build.insert(build.begin(), first.begin(), first.end());
        return {};
    };
    if (!scanned || std::abs(total_rows - *scanned) * 8 > *scanned) {
        TRY(c.for_each("SELECT term, doc FROM temp.unified_chunks_vocab WHERE doc >= ? AND term NOT IN (SELECT term "
                       "FROM unified_chunks_head_terms WHERE scope = '')",
                       std::array<Param, 1>{common}, [&](const RowView& row) {
                           build.push_back({std::string(row.text(0)), first_depth(options, total_rows), row.int64(1)});
                           return true;
                       }));
        std::ranges::stable_sort(build, std::greater{}, &Planned::rows);
        scanned = total_rows;
    }
    TRY(plan_asked(wanted));
    // One word a transaction, so that writers wait for one pass at most. The pass is made inside it, so that the head
    // and the notes applied before it describe the same rows.
    bool finished = true;
    RowFacts facts;
    while (!build.empty()) {
        if (stopped()) {
            finished = false;
            break;
        }
        const Planned next = build.front();
        build.erase(build.begin());
        auto transaction = TRY(c.begin_immediate());
        TRY(apply_changes(c, tokenizer));
        // Several words to build: every row's length and type are read once, again only when the index changed.
        const RowFacts* known = nullptr;
        if (!build.empty() || !facts.ids.empty()) {
            if (!TRY(facts.current(c))) TRY(facts.read(c));
            known = &facts;
        }
        const auto pass = TRY(token_pass(c, next.term, known));
        TRY(store_head(c, next.term, pass, 0, static_cast<std::size_t>(next.depth),
                       static_cast<std::size_t>(std::min(options.type_depth, next.depth))));
        TRY(record_state(c));
        TRY(transaction.commit());
        // Words queries asked for meanwhile go before the rest.
        if (upkeep != nullptr) TRY(plan_asked(upkeep->take_wanted()));
    }
    if (finished && scanned) {
        auto transaction = TRY(c.begin_immediate());
        TRY(apply_changes(c, tokenizer));
        TRY(record_state(c, scanned));
        TRY(transaction.commit());
    }
    return {};
}

}  // namespace

}  // namespace lumora::store
