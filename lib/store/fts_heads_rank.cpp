// Ranking through the heads (store/fts_heads.h): the query's rows scored from the heads, the postings of its rarer
// words, the rows noted since the upkeep and exact look-ups, until the n-th best is above every bound left.
#include "store/fts_heads_parts.h"

#include "store/bulk_removal.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "store/id_list.h"

namespace lumora::store {

using namespace fts_heads_detail;

namespace {

// Up to this many noted rows a query looks up whatever the size of its match.
constexpr std::int64_t query_note_limit = 4096;
// Noted rows read by one pass over their range of row ids: at least this many, and one row of the range in this
// many noted (a pass reads every matching row of the range).
constexpr std::size_t changed_range_minimum = 64;
constexpr std::int64_t changed_range_density = 8;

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
    if (!phrases || count == 0) return rank_all(c, expression, types);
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
    // A query the heads cannot serve: the best rows kept from a walk of each phrase's postings, with the words' row
    // counts known on the way (counting one walks all its postings again), the others counted by the walk.
    BestPassHints hints;
    hints.hits.assign(terms.size(), -1);
    hints.distinct_words = true;
    {
        std::unordered_set<std::string> words;
        for (const auto& term : terms) hints.distinct_words = hints.distinct_words && term && words.insert(*term).second;
    }
    // The chunks' type index lists a type's rows without reading the keyword table's content (a seek per row
    // otherwise, for every row that would place among the best of every type).
    hints.rows_of_types = chunk_rows_of_types;
    auto rank_best = [&]() { return rank_best_by_bm25(c, indexed_table, expression, count, types, hints); };
    if (!TRY(head_tables_present(c))) return rank_best();
    // No word of the query has a head (rarer words, read in full on every route): the walk of each word's postings
    // keeps the best rows, at a fraction of the cost of ranking the whole match (five words in 1-3 % of a million
    // rows each: about a tenth), with the words' row counts read from the vocabulary. A word found common there (it
    // became so after the heads were built) gets its head made in the background, as on the heads' route.
    bool any_head = false;
    for (const auto& term : terms) {
        if (term && TRY(head_term(c, *term, whole_table)).has_value()) any_head = true;
    }
    if (!any_head) {
        // The counts and the walk at one moment.
        const auto pass_snapshot = TRY(c.begin_read());
        const std::int64_t table_rows = TRY(table_totals(c)).first;
        const std::int64_t common_rows =
            std::max(options.min_rows, table_rows / std::max<std::int64_t>(1, options.min_share));
        for (std::size_t p = 0; p < terms.size(); ++p) {
            if (!terms[p]) continue;
            hints.hits[p] = TRY(rows_holding(c, *terms[p]));
            if (hints.hits[p] >= common_rows) request(c, std::pair{*terms[p], first_depth(options, table_rows)});
        }
        // A type is read from the keyword rows themselves, for the few rows that would place (as the whole match
        // would read it): the chunks' own rows need not list every keyword row.
        hints.rows_of_types = nullptr;
        return rank_best();
    }
    std::vector<std::string> scopes;
    for (const auto& type : types) scopes.push_back(scope_of(type));
    auto wanted = [&](std::string_view type) { return types.empty() || std::ranges::find(types, type) != types.end(); };

    // The heads, the notes and the index are read at one moment.
    const auto snapshot = TRY(c.begin_read());
    // Heads are trusted only as far as they follow the table: with no note pending, the index must be as the last
    // upkeep left it; with notes, its totals must be those plus the notes (and the rows taken from heads are checked
    // below). Past a few thousand notes, the upkeep will have applied them sooner than a query can look them up.
    const bool any_heads = TRY(heads_exist(c));
    const auto pending = any_heads ? TRY(pending_notes(c)) : 0;
    if (any_heads) {
        // A query found a row the heads misjudge: none is trusted until the upkeep has built them again.
        if (upkeep_distrusts(c)) {
            request(c);
            return rank_best();
        }
        if (!TRY(heads_follow_table(c, tokenizer, pending))) {
            request(c, std::nullopt, true);
            return rank_best();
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
    bool common_without_head = false;
    for (std::size_t p = 0; p < n; ++p) {
        if (terms[p]) heads[p] = TRY(head_term(c, *terms[p], whole_table));
        if (!heads[p]) {
            // A common word without a head yet: read in full this time, and its head made in the background.
            if (terms[p]) hints.hits[p] = TRY(rows_holding(c, *terms[p]));
            if (terms[p] && hints.hits[p] >= common) {
                request(c, std::pair{*terms[p], first_depth(options, total_rows)});
                common_without_head = true;
            }
            rest += (rest.empty() ? "" : " OR ") + (*phrases)[p].written;
            rest_index.push_back(p);
        }
    }
    // Reading every row of a common word with its type costs more than the pass that keeps the best rows.
    if (common_without_head) return rank_best();
    // Each common word's head holds a share of the rows holding it (of the types asked for, a type's head holding
    // at least `type_depth` of them): the fewer rows it leaves outside, the more words the heads can settle at once
    // (under a twelfth, three words; from a twelfth, four; from a quarter, any number). Past that, their work would
    // come before the one pass rather than instead of it. (Deeper heads, made for the queries that needed them,
    // settle more words.)
    const auto with_heads = std::ranges::count_if(heads, [](const auto& head) { return head.has_value(); });
    if (with_heads > 3) {
        double held = 1;
        for (std::size_t p = 0; p < n; ++p) {
            if (heads[p] && pending == 0) hints.hits[p] = heads[p]->rows;
            if (!heads[p] || heads[p]->rows <= 0) continue;
            const double whole = static_cast<double>(heads[p]->depth) / static_cast<double>(heads[p]->rows);
            if (types.empty()) held = std::min(held, whole);
            for (const auto& scope : scopes) {
                const auto head = TRY(head_term(c, *terms[p], scope));
                if (!head || head->rows <= 0) continue;
                held = std::min(held, std::max(whole, static_cast<double>(options.type_depth) /
                                                          static_cast<double>(head->rows)));
            }
        }
        if (held < 0.25 && (with_heads > 4 || held < 1.0 / 12)) return rank_best();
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
            return rank_best();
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
        hints.hits[p] = holding;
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

    // With every row holding all the phrases known whole (`every_phrase`), a row not among them lacks one of its
    // unknown phrases: its bound leaves out the smallest of theirs, and so does the bound of the rows in no head.
    std::vector<Candidate> order;
    std::vector<double> lower;  // the parts known of each row: at least its score
    auto bound_candidates = [&](const std::unordered_set<std::int64_t>* every_phrase) {
        order.assign(ids.size(), Candidate{});
        lower.clear();
        lower.reserve(ids.size());
        for (std::size_t s = 0; s < ids.size(); ++s) {
            Candidate& cand = order[s];
            cand.rowid = ids[s];
            cand.exact = !changed.contains(ids[s]);
            cand.from_head = from_head[s];
            double score = 0;
            double known = 0;
            double smallest = std::numeric_limits<double>::infinity();
            for (std::size_t p = 0; p < n; ++p) {
                const double part = parts[s * n + p];
                if (std::isnan(part)) {
                    cand.exact = false;
                    score += outside[p];
                    smallest = std::min(smallest, outside[p]);
                } else {
                    score += part;
                    known += part;
                }
            }
            if (every_phrase != nullptr && !cand.exact && !every_phrase->contains(ids[s])) score -= smallest;
            cand.upper = changed.contains(ids[s]) ? std::numeric_limits<double>::infinity() : score;
            if (!changed.contains(ids[s])) lower.push_back(known);
        }
    };
    bound_candidates(nullptr);
    // Past this many look-ups the full pass is cheaper, and the heads grow. (The noted rows are all looked up:
    // their number was weighed against the full pass above.)
    const auto lookups_allowed = static_cast<std::size_t>(std::max<std::int64_t>(1, options.lookups));
    const std::size_t lookup_limit = std::max(lookups_allowed, count * lookups_allowed / 128) + changed.size();
    // The count-th best score is at least the count-th best of the known parts: every row whose bound is below
    // that is never looked up, and every other one that is not known whole may be.
    auto open_rows = [&] {
        if (lower.size() < count) return std::size_t{0};
        std::nth_element(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(count - 1), lower.end(),
                         std::greater{});
        const double floor = lower[count - 1];
        std::size_t open = 0;
        for (const auto& cand : order) {
            if (!cand.exact && cand.upper > floor + tolerance * std::abs(floor)) ++open;
        }
        return open;
    };
    // More rows open than may be looked up (three common words in heads cut for one or two, each row known by one
    // head or two): the rows holding every phrase are read in one pass (FTS5 walks the rarest and seeks in the
    // others) and known whole, and every other row lacks one of its unknown phrases. Then the look-ups as ever
    // (giving up past their number).
    if (n >= 2 && rest.empty() && open_rows() > lookup_limit) {
        {
            std::string every;
            for (std::size_t p = 0; p < n; ++p) every += (p == 0 ? "" : " AND ") + (*phrases)[p].written;
            // (Without their types: the candidates are of the types asked for already, and of the other rows only
            // those that could be among the best have their type read.)
            const auto whole = TRY(detail::phrase_pass(c, indexed_table, every, false));
            std::unordered_set<std::int64_t> holding(whole.ids.begin(), whole.ids.end());
            auto part_of = [&](std::size_t r, std::size_t p) {
                return idf[p] * detail::bm25_weight(whole.counts[r * whole.phrases + p],
                                                    static_cast<double>(whole.lengths[r]), avgdl);
            };
            std::vector<std::size_t> others;  // rows of the pass that are no candidate yet
            for (std::size_t r = 0; r < whole.ids.size(); ++r) {
                if (gone.contains(whole.ids[r]) || in_changed_range(whole.ids[r])) continue;
                const auto at = slot.find(whole.ids[r]);
                if (at == slot.end()) {
                    others.push_back(r);
                    continue;
                }
                for (std::size_t p = 0; p < n; ++p) parts[at->second * n + p] = part_of(r, p);
            }
            if (!types.empty() && !others.empty()) {
                // Those below the count-th best known score cannot be among the best, whatever their type.
                bound_candidates(&holding);
                double floor = -std::numeric_limits<double>::infinity();
                if (lower.size() >= count) {
                    std::nth_element(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(count - 1),
                                     lower.end(), std::greater{});
                    floor = lower[count - 1];
                }
                std::vector<std::int64_t> ask;
                std::erase_if(others, [&](std::size_t r) {
                    double score = 0;
                    for (std::size_t p = 0; p < n; ++p) score += part_of(r, p);
                    return score < floor - tolerance * std::abs(floor);
                });
                for (const std::size_t r : others) ask.push_back(whole.ids[r]);
                std::unordered_set<std::int64_t> of_type;
                TRY(c.for_each("SELECT id, c2 FROM unified_chunks_fts_content WHERE id IN (SELECT value FROM "
                               "json_each(?))",
                               std::array<Param, 1>{json_id_list(ask)}, [&](const RowView& row) {
                                   if (wanted(row.is_null(1) ? std::string_view() : row.text(1))) {
                                       of_type.insert(row.int64(0));
                                   }
                                   return true;
                               }));
                std::erase_if(others, [&](std::size_t r) { return !of_type.contains(whole.ids[r]); });
            }
            for (const std::size_t r : others) {
                const std::size_t s = candidate(whole.ids[r], true);
                for (std::size_t p = 0; p < n; ++p) parts[s * n + p] = part_of(r, p);
            }
            double smallest = std::numeric_limits<double>::infinity();
            for (std::size_t p = 0; p < n; ++p) smallest = std::min(smallest, outside[p]);
            unseen -= smallest;
            bound_candidates(&holding);
        }
    }
    // Settling takes `count` rows scoring above what a row in no head may score: with fewer candidates that may
    // (many common words, each bound near its floor), no look-up can settle the query, which is ranked in full at
    // once rather than after every look-up allowed.
    if (unseen > 0) {
        const auto may_pass = std::ranges::count_if(
            order, [&](const Candidate& cand) { return cand.upper > unseen + tolerance * std::abs(unseen); });
        if (static_cast<std::size_t>(may_pass) < count) {
            for (const auto& [p, term, depth] : deepen) request(c, std::pair{term, static_cast<std::int64_t>(depth)});
            return rank_best();
        }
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
        return rank_best();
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
                return rank_best();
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

core::Result<Bm25Ranking> rank_top_by_bm25(Connection& c, std::string_view table, std::string_view expression,
                                           std::size_t count, const FtsHeadOptions& options,
                                           std::span<const std::string> types) {
    if (table != indexed_table) return rank_by_bm25(c, table, expression, types);
    // The chunks a bulk removal fenced are out of every search while their rows go: a type wholly fenced is left
    // out, the fenced rows of a type stored again since are passed over.
    const auto fenced = TRY(fenced_source_types(c));
    const auto partial = TRY(partial_chunk_fences(c));
    const auto is_fenced = [&](std::string_view name) {
        return std::ranges::any_of(fenced, [&](SourceType type) { return source_type_name(type) == name; });
    };
    std::vector<std::string> kept;
    if (fenced.empty()) {
        kept.assign(types.begin(), types.end());
    } else if (types.empty()) {
        for (auto type : all_source_types) {
            if (!is_fenced(source_type_name(type))) kept.emplace_back(source_type_name(type));
        }
        if (kept.empty()) return Bm25Ranking{};
    } else {
        for (const auto& name : types) {
            if (!is_fenced(name)) kept.push_back(name);
        }
        if (kept.empty()) return Bm25Ranking{};
    }
    auto ranking = TRY(rank_top(c, expression, count, options, std::move(kept)));
    if (partial.empty()) return ranking;
    const std::string hidden = fmt::format(
        "SELECT e.id FROM unified_embeddings e WHERE e.id IN (SELECT value FROM json_each(?)) AND NOT (1{})",
        fence_exclusion_sql(partial, "e"));
    return Bm25Ranking::filtered(std::move(ranking), [&c, hidden](std::vector<Bm25Row> rows) -> core::Result<std::vector<Bm25Row>> {
        std::vector<std::int64_t> ids;
        for (const auto& row : rows) ids.push_back(row.rowid);
        std::unordered_set<std::int64_t> gone;
        TRY(c.for_each(hidden, std::array<Param, 1>{json_id_list(ids)}, [&](const RowView& row) {
            gone.insert(row.int64(0));
            return true;
        }));
        std::erase_if(rows, [&](const Bm25Row& row) { return gone.contains(row.rowid); });
        return rows;
    });
}

core::Result<std::optional<std::vector<std::int64_t>>> chunk_rows_of_types(Connection& c,
                                                                          std::span<const std::string> types) {
    // Chunk ids are handed out in turn, so the highest one tells the table's size closely enough.
    std::int64_t highest = 0;
    TRY(c.for_each("SELECT max(id) FROM unified_embeddings", {}, [&](const RowView& row) {
        highest = row.is_null(0) ? 0 : row.int64(0);
        return false;
    }));
    // Counted first (in the index alone, a small share of what handing out each id costs), so that a large type
    // costs little more than the count.
    const std::int64_t most = highest / 8;
    std::int64_t listed = 0;
    for (const auto& type : types) {
        TRY(c.for_each("SELECT count(*) FROM (SELECT 1 FROM unified_embeddings WHERE source_type = ?1 LIMIT ?2)",
                       std::array<Param, 2>{type, most + 1 - listed}, [&](const RowView& row) {
                           listed += row.int64(0);
                           return false;
                       }));
        if (listed > most) return std::optional<std::vector<std::int64_t>>();
    }
    std::vector<std::int64_t> rows;
    rows.reserve(static_cast<std::size_t>(listed));
    for (const auto& type : types) {
        TRY(c.for_each("SELECT id FROM unified_embeddings WHERE source_type = ?", std::array<Param, 1>{type},
                       [&](const RowView& row) {
                           rows.push_back(row.int64(0));
                           return true;
                       }));
    }
    std::ranges::sort(rows);
    return std::optional(std::move(rows));
}

}  // namespace lumora::store
