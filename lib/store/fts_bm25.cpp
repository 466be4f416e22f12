#include "store/fts_bm25.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "store/db_error.h"
#include "store/fts_best_walk.h"
#include "store/id_list.h"
#include "store/identifiers.h"
#include "store/sqlite_callback.h"

namespace lumora::store {

namespace {

constexpr const char* phrase_counts_name = "lumora_phrase_counts";
constexpr const char* size_total_name = "lumora_fts_size_total";
constexpr const char* best_rows_name = "lumora_best_rows";
constexpr const char* best_pass_pointer = "lumora_best_pass";

// The state of one rank_best_by_bm25 pass, handed to its auxiliary function as a bound pointer.
struct BestPass : detail::PhraseFigures {
    std::size_t count = 0;
    std::vector<std::int64_t> hits;  // per phrase, -1 until counted
    bool distinct_words = false;
    std::span<const std::string> types;
    int type_column = -1;
    // The rows of those types, when the caller lists them.
    std::optional<detail::ListedRows> listed;
    // Set at the first row.
    bool started = false;
    std::vector<std::uint32_t> frequencies;
    // The best rows so far (scores positive, higher better); the front is the weakest once it is a heap.
    std::vector<Bm25Row> best;
    int error = SQLITE_OK;
};

// The figures bm25() reads once per query, at the first row.
int start_best_pass(const Fts5ExtensionApi* api, Fts5Context* fts, BestPass& pass) {
    if (const int rc = detail::read_phrase_figures(api, fts, pass.hits, pass); rc != SQLITE_OK) return rc;
    pass.frequencies.assign(pass.hits.size(), 0);
    pass.started = true;
    return SQLITE_OK;
}

// Per matching row: keeps it among the best `count` when it ranks there. Its phrase counts come with the row; the
// bound they give at the least length the row can have decides whether its length is read at all.
int best_row(const Fts5ExtensionApi* api, Fts5Context* fts, BestPass& pass) {
    if (pass.listed && !pass.listed->contains(api->xRowid(fts))) return SQLITE_OK;
    if (!pass.started) {
        if (const int rc = start_best_pass(api, fts, pass); rc != SQLITE_OK) return rc;
    }
    const std::size_t phrases = pass.frequencies.size();
    const bool full = pass.best.size() == pass.count;
    const double weakest = full ? pass.best.front().score : 0;
    // The weight of a phrase falls as the row grows: no row this short can score less, and no phrase adds more
    // than its limit. (The margin keeps a row whose score equals the weakest kept one, whatever the rounding.)
    auto below_weakest = [&](double most) { return full && most < weakest - 1e-9 * weakest; };
    std::uint32_t least_length = 0;
    std::uint32_t by_counts = 0;
    // Per column (the first four; the others bound nothing), one past the furthest position of a phrase.
    std::array<std::uint16_t, 4> reach{};
    double most = 0;
    for (std::size_t i = 0; i < phrases; ++i) {
        const std::size_t p = pass.order[i];
        std::uint32_t count = 0;
        if (const int rc = detail::count_instances(api, fts, static_cast<int>(p), count, reach); rc != SQLITE_OK) {
            return rc;
        }
        pass.frequencies[p] = count;
        // Each instance of a phrase starts at a token of its own; instances of different phrases may share one,
        // unless the phrases are distinct single words. And a column holds at least as many tokens as the furthest
        // position found in it.
        by_counts = pass.distinct_words ? by_counts + count : std::max(by_counts, count);
        least_length = std::max<std::uint32_t>(by_counts, reach[0] + reach[1] + reach[2] + reach[3]);
        if (count > 0) most += pass.idf[p] * detail::bm25_weight(count, least_length, pass.avgdl);
        if (below_weakest(most + pass.most_after[i + 1])) return SQLITE_OK;
    }
    auto score_at = [&](double length) {
        double score = 0.0;
        for (std::size_t p = 0; p < phrases; ++p) {
            score += pass.idf[p] * detail::bm25_weight(pass.frequencies[p], length, pass.avgdl);
        }
        return score;
    };
    if (below_weakest(score_at(least_length))) return SQLITE_OK;
    int length = 0;
    if (const int rc = api->xColumnSize(fts, -1, &length); rc != SQLITE_OK) return rc;
    // The same sum, in the same order, as rank_by_bm25 makes.
    const Bm25Row row{api->xRowid(fts), score_at(length)};
    if (full && !detail::ranks_before(row, pass.best.front())) return SQLITE_OK;
    if (!pass.types.empty()) {
        const char* text = nullptr;
        int bytes = 0;
        if (const int rc = api->xColumnText(fts, pass.type_column, &text, &bytes); rc != SQLITE_OK) return rc;
        const std::string_view type = text == nullptr ? std::string_view() : std::string_view(text, bytes);
        if (std::ranges::find(pass.types, type) == pass.types.end()) return SQLITE_OK;
    }
    detail::keep_best(pass.best, pass.count, row);
    return SQLITE_OK;
}

void best_rows(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
               sqlite3_value** argv) {
    auto* pass = argc == 1 ? static_cast<BestPass*>(sqlite3_value_pointer(argv[0], best_pass_pointer)) : nullptr;
    if (pass == nullptr) {
        sqlite3_result_error(context, "lumora_best_rows: no pass", -1);
        return;
    }
    if (pass->error != SQLITE_OK) return;
    if (const int rc = without_throwing([&] { return best_row(api, fts, *pass); }); rc != SQLITE_OK) {
        pass->error = rc;
        sqlite3_result_error_code(context, rc);
    }
}

// Per row: the number of instances of each phrase of the query (32-bit each), then the table's row count and
// token total (64-bit each), the figures bm25() reads through the same interface.
int count_phrases(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context) {
    const int phrases = api->xPhraseCount(fts);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(phrases) * 4 + 16);
    for (int p = 0; p < phrases; ++p) {
        std::uint32_t count = 0;
        if (const int rc = detail::count_instances(api, fts, p, count); rc != SQLITE_OK) return rc;
        std::memcpy(out.data() + static_cast<std::size_t>(p) * 4, &count, 4);
    }
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    std::memcpy(out.data() + static_cast<std::size_t>(phrases) * 4, &rows, 8);
    std::memcpy(out.data() + static_cast<std::size_t>(phrases) * 4 + 8, &tokens, 8);
    sqlite3_result_blob(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
    return SQLITE_OK;
}

void phrase_counts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int, sqlite3_value**) {
    if (const int rc = without_throwing([&] { return count_phrases(api, fts, context); }); rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
    }
}

}  // namespace

fts5_api* detail::fts5_api_of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    return api;
}

// Registers the auxiliary functions once per connection (marked in the connection's client data).
core::Result<void> detail::register_fts_functions(sqlite3* db) {
    if (sqlite3_get_clientdata(db, phrase_counts_name) != nullptr) {
        return {};
    }
    fts5_api* api = fts5_api_of(db);
    if (api == nullptr || api->iVersion < 2) {
        return core::fail(core::Error(DbErrorCode::Sql, "the FTS5 interface is not available"));
    }
    if (api->xCreateFunction(api, phrase_counts_name, nullptr, &phrase_counts, nullptr) != SQLITE_OK ||
        api->xCreateFunction(api, best_rows_name, nullptr, &best_rows, nullptr) != SQLITE_OK ||
        detail::register_best_walk(api) != SQLITE_OK) {
        return core::fail(core::Error(DbErrorCode::Sql, "could not register the FTS5 phrase counter"));
    }
    // A size record's total, for SQL that notes rows with their lengths.
    auto size_total = [](sqlite3_context* context, int, sqlite3_value** values) {
        if (sqlite3_value_type(values[0]) != SQLITE_BLOB) {
            sqlite3_result_null(context);
            return;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(values[0]));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
        sqlite3_result_int64(context, record_total(std::span<const std::uint8_t>(bytes, size)));
    };
    if (sqlite3_create_function(db, size_total_name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                nullptr, size_total, nullptr, nullptr) != SQLITE_OK) {
        return core::fail(core::Error(DbErrorCode::Sql, "could not register the FTS5 size reader"));
    }
    static char marker = 1;
    sqlite3_set_clientdata(db, phrase_counts_name, &marker, nullptr);
    return {};
}

// The total of the varints of a size record (one per column), as FTS5 writes them (SQLite's varint format).
std::int64_t detail::record_total(std::span<const std::uint8_t> bytes) {
    std::int64_t total = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::uint64_t value = 0;
        std::size_t i = 0;
        for (; i < 8 && at < bytes.size(); ++i) {
            const std::uint8_t byte = bytes[at++];
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) break;
        }
        if (i == 8 && at < bytes.size()) {
            value = (value << 8) | bytes[at++];
        }
        total += static_cast<std::int64_t>(value);
    }
    return total;
}

double detail::bm25_idf(std::int64_t rows, std::int64_t hits) {
    const double value =
        std::log((static_cast<double>(rows) - static_cast<double>(hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    return value <= 0.0 ? 1e-6 : value;
}

core::Result<Bm25Ranking> Bm25Ranking::filtered(Bm25Ranking ranking, Keep keep) {
    ranking.rows_ = TRY(keep(std::move(ranking.rows_)));
    if (ranking.refill_) {
        ranking.refill_ = [refill = std::move(ranking.refill_), keep](std::size_t count) -> core::Result<Bm25Ranking> {
            return filtered(TRY(refill(count)), keep);
        };
    }
    return ranking;
}

std::vector<Bm25Row> Bm25Ranking::next(std::size_t count) {
    // A filtered ranking may come back from a deeper cut with nothing new to hand out: it then ranks deeper again.
    std::size_t depth = 0;
    while (refill_ && taken_ + count > rows_.size()) {
        // The rows at hand are the exact best ones; fetching more ranks again with a deeper cut (ties are broken by
        // row id, so the rows already handed out keep their places).
        depth = std::max({(taken_ + count) * 2, rows_.size() * 4, depth * 2});
        auto deeper = refill_(depth);
        if (deeper) {
            refill_ = std::move(deeper->refill_);
            rows_ = std::move(deeper->rows_);
            sorted_ = deeper->sorted_;
            if (!sorted_) {
                // Every matching row: the ones handed out already go first, in order.
                const auto handed = rows_.begin() + static_cast<std::ptrdiff_t>(std::min(taken_, rows_.size()));
                std::partial_sort(rows_.begin(), handed, rows_.end(), [](const Bm25Row& a, const Bm25Row& b) {
                    return a.score != b.score ? a.score < b.score : a.rowid < b.rowid;
                });
            }
        } else {
            refill_ = nullptr;
        }
        if (rows_.size() > taken_) break;
    }
    if (taken_ >= rows_.size()) return {};
    const auto first = rows_.begin() + static_cast<std::ptrdiff_t>(taken_);
    const std::size_t wanted = std::min(count, rows_.size() - taken_);
    const auto last = first + static_cast<std::ptrdiff_t>(wanted);
    if (!sorted_) {
        std::partial_sort(first, last, rows_.end(), [](const Bm25Row& a, const Bm25Row& b) {
            return a.score != b.score ? a.score < b.score : a.rowid < b.rowid;
        });
    }
    taken_ += wanted;
    return {first, last};
}

core::Result<void> detail::read_lengths(Connection& c, std::string_view table, PhrasePass& pass) {
    const auto& ids = pass.ids;
    pass.lengths.assign(ids.size(), 0);
    if (ids.empty() || pass.total_rows <= 0) return {};
    // Row lengths: one ordered pass over the size records when a large share of the table matches, else a look-up
    // of the matching rows only.
    std::size_t next = 0;
    auto take_length = [&](const RowView& row) {
        const std::int64_t id = row.int64(0);
        while (next < ids.size() && ids[next] < id) ++next;
        if (next < ids.size() && ids[next] == id) pass.lengths[next] = record_total(row.blob(1));
        return next < ids.size();
    };
    if (ids.size() * 4 > static_cast<std::size_t>(pass.total_rows)) {
        TRY(c.for_each(fmt::format("SELECT id, sz FROM {}_docsize WHERE id BETWEEN ? AND ? ORDER BY id", table),
                       std::array<Param, 2>{ids.front(), ids.back()}, take_length));
    } else {
        TRY(c.for_each(fmt::format("SELECT id, sz FROM {}_docsize WHERE id IN (SELECT value FROM json_each(?)) "
                                   "ORDER BY id",
                                   table),
                       std::array<Param, 1>{json_id_list(ids)}, take_length));
    }
    return {};
}

std::string json_ranked_rows(std::span<const Bm25Row> rows) {
    std::string text = "[";
    for (const Bm25Row& row : rows)
        fmt::format_to(std::back_inserter(text), "{}[{},{}]", text.size() > 1 ? "," : "", row.rowid, row.score);
    text += ']';
    return text;
}

core::Result<detail::PhrasePass> detail::phrase_pass(Connection& c, std::string_view table,
                                                     std::string_view expression, bool with_types,
                                                     std::optional<std::pair<std::int64_t, std::int64_t>> row_range,
                                                     std::size_t most_rows) {
    if (!is_plain_identifier(table)) {
        return core::fail(core::Error(DbErrorCode::InvalidArgument, fmt::format("'{}' is not a table name", table)));
    }
    TRY(register_fts_functions(c.handle()));
    PhrasePass pass;
    std::vector<Param> params{expression};
    if (row_range) {
        params.emplace_back(row_range->first);
        params.emplace_back(row_range->second);
    }
    TRY(c.for_each(fmt::format("SELECT rowid, {1}({0}){2} FROM {0} WHERE {0} MATCH ?{3}", table, phrase_counts_name,
                               with_types ? ", source_type" : "", row_range ? " AND rowid BETWEEN ? AND ?" : ""),
                   params,
                   [&](const RowView& row) {
                       if (pass.ids.size() >= most_rows) {
                           pass.cut = true;
                           return false;
                       }
                       const auto blob = row.blob(1);
                       if (blob.size() < 16 || (blob.size() - 16) % 4 != 0) return true;
                       pass.phrases = (blob.size() - 16) / 4;
                       pass.ids.push_back(row.int64(0));
                       const std::size_t at = pass.counts.size();
                       pass.counts.resize(at + pass.phrases);
                       std::memcpy(pass.counts.data() + at, blob.data(), pass.phrases * 4);
                       std::memcpy(&pass.total_rows, blob.data() + pass.phrases * 4, 8);
                       std::memcpy(&pass.total_tokens, blob.data() + pass.phrases * 4 + 8, 8);
                       if (with_types) pass.types.emplace_back(row.is_null(2) ? std::string_view() : row.text(2));
                       return true;
                   }));
    if (!pass.cut) TRY(read_lengths(c, table, pass));
    return pass;
}

std::vector<std::int64_t> detail::PhrasePass::hits() const {
    std::vector<std::int64_t> out(phrases, 0);
    for (std::size_t r = 0; r < ids.size(); ++r) {
        for (std::size_t p = 0; p < phrases; ++p) out[p] += counts[r * phrases + p] > 0 ? 1 : 0;
    }
    return out;
}

Bm25Ranking detail::rank_pass(const PhrasePass& pass, std::span<const std::string> types) {
    if (pass.ids.empty() || pass.total_rows <= 0) {
        return Bm25Ranking{};
    }
    // The formula and its figures as bm25() has them.
    const double avgdl = static_cast<double>(pass.total_tokens) / static_cast<double>(pass.total_rows);
    std::vector<double> idf;
    for (const auto hits : pass.hits()) idf.push_back(detail::bm25_idf(pass.total_rows, hits));
    std::vector<Bm25Row> rows;
    rows.reserve(pass.ids.size());
    for (std::size_t r = 0; r < pass.ids.size(); ++r) {
        if (!types.empty() && std::ranges::find(types, pass.types[r]) == types.end()) continue;
        double score = 0.0;
        for (std::size_t p = 0; p < pass.phrases; ++p) {
            score += idf[p] * detail::bm25_weight(pass.counts[r * pass.phrases + p], pass.lengths[r], avgdl);
        }
        rows.push_back(Bm25Row{pass.ids[r], -1.0 * score});
    }
    return Bm25Ranking(std::move(rows));
}

core::Result<Bm25Ranking> rank_by_bm25(Connection& c, std::string_view table, std::string_view expression,
                                       std::span<const std::string> types) {
    return detail::rank_pass(TRY(detail::phrase_pass(c, table, expression, !types.empty())), types);
}

namespace {

// The best rows kept in one pass over the union's match, its auxiliary function reading each row's phrases.
core::Result<void> pass_over_union(Connection& c, std::string_view table, std::string_view expression,
                                   BestPass& pass) {
    sqlite3* db = c.handle();
    const std::string sql = fmt::format("SELECT {1}({0}, ?2) FROM {0} WHERE {0} MATCH ?1", table, best_rows_name);
    sqlite3_stmt* stmt = nullptr;
    if (const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr); rc != SQLITE_OK) {
        return core::fail(sqlite_error(db, rc));
    }
    sqlite3_bind_text(stmt, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_STATIC);
    sqlite3_bind_pointer(stmt, 2, &pass, best_pass_pointer, nullptr);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    const auto error = rc == SQLITE_DONE ? std::optional<core::Error>() : std::optional(sqlite_error(db, rc));
    sqlite3_finalize(stmt);
    if (error) return core::fail(*error);
    return {};
}

}  // namespace

core::Result<Bm25Ranking> rank_best_by_bm25(Connection& c, std::string_view table, std::string_view expression,
                                            std::size_t count, std::span<const std::string> types,
                                            const BestPassHints& hints) {
    if (!is_plain_identifier(table)) {
        return core::fail(core::Error(DbErrorCode::InvalidArgument, fmt::format("'{}' is not a table name", table)));
    }
    if (count == 0) return Bm25Ranking(std::vector<Bm25Row>{}, nullptr);
    TRY(detail::register_fts_functions(c.handle()));
    BestPass pass;
    pass.count = count;
    pass.hits = hints.hits;
    pass.distinct_words = hints.distinct_words;
    pass.types = types;
    if (!types.empty()) {
        TRY(c.for_each("SELECT cid FROM pragma_table_info(?) WHERE name = 'source_type'",
                       std::array<Param, 1>{std::string(table)}, [&](const RowView& row) {
                           pass.type_column = static_cast<int>(row.int64(0));
                           return false;
                       }));
        if (pass.type_column < 0) {
            return core::fail(core::Error(DbErrorCode::InvalidArgument, fmt::format("'{}' has no source_type", table)));
        }
    }
    // The typed rows, the table's row ids and the match are read at one moment.
    const auto one_moment = TRY(c.begin_read());
    std::optional<std::vector<std::int64_t>> typed_rows;
    if (!types.empty() && hints.rows_of_types) typed_rows = TRY(hints.rows_of_types(c, types));
    const detail::BestWalkRequest walk{table, expression, count, types, hints.hits, hints.distinct_words,
                                       typed_rows ? &*typed_rows : nullptr};
    std::optional<std::vector<Bm25Row>> walked;
    if (hints.walk_phrases) walked = TRY(detail::walk_best_rows(c, walk));
    if (walked) {
        pass.best = std::move(*walked);
    } else {
        if (typed_rows) pass.listed.emplace(*typed_rows);
        TRY(pass_over_union(c, table, expression, pass));
        std::ranges::sort(pass.best, detail::ranks_before);
    }
    const bool complete = pass.best.size() < count;
    std::vector<Bm25Row> rows;
    rows.reserve(pass.best.size());
    for (const auto& row : pass.best) rows.push_back(Bm25Row{row.rowid, -1.0 * row.score});
    Bm25Ranking::Refill refill;
    if (!complete) {
        // The rows holding each phrase are counted again: the table may have changed since.
        refill = [&c, table = std::string(table), text = std::string(expression),
                  wanted = std::vector<std::string>(types.begin(), types.end()),
                  distinct = hints.distinct_words, rows_of_types = hints.rows_of_types,
                  walk = hints.walk_phrases](std::size_t deeper) {
            return rank_best_by_bm25(c, table, text, deeper, wanted,
                                     BestPassHints{{}, distinct, rows_of_types, walk});
        };
    }
    return Bm25Ranking(std::move(rows), std::move(refill));
}

}  // namespace lumora::store
