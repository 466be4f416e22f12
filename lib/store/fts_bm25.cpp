#include "store/fts_bm25.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "store/db_error.h"
#include "store/id_list.h"
#include "store/identifiers.h"

namespace lumora::store {

namespace {

constexpr const char* phrase_counts_name = "lumora_phrase_counts";
constexpr const char* size_total_name = "lumora_fts_size_total";

// Per row: the number of instances of each phrase of the query (32-bit each), then the table's row count and
// token total (64-bit each), the figures bm25() reads through the same interface.
void phrase_counts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int, sqlite3_value**) {
    const int phrases = api->xPhraseCount(fts);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(phrases) * 4 + 16);
    for (int p = 0; p < phrases; ++p) {
        Fts5PhraseIter iter;
        int column = 0;
        int offset = 0;
        const int rc = api->xPhraseFirst(fts, p, &iter, &column, &offset);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(context, rc);
            return;
        }
        std::uint32_t count = 0;
        while (column >= 0) {
            ++count;
            api->xPhraseNext(fts, &iter, &column, &offset);
        }
        std::memcpy(out.data() + static_cast<std::size_t>(p) * 4, &count, 4);
    }
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    std::memcpy(out.data() + static_cast<std::size_t>(phrases) * 4, &rows, 8);
    std::memcpy(out.data() + static_cast<std::size_t>(phrases) * 4 + 8, &tokens, 8);
    sqlite3_result_blob(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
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
    if (api->xCreateFunction(api, phrase_counts_name, nullptr, &phrase_counts, nullptr) != SQLITE_OK) {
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

std::vector<Bm25Row> Bm25Ranking::next(std::size_t count) {
    if (refill_ && taken_ + count > rows_.size()) {
        // The rows at hand are the exact best ones; fetching more ranks again with a deeper cut (ties are broken by
        // row id, so the rows already handed out keep their places).
        auto deeper = refill_(std::max<std::size_t>((taken_ + count) * 2, rows_.size() * 4));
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
                                                     std::optional<std::pair<std::int64_t, std::int64_t>> row_range) {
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
    TRY(read_lengths(c, table, pass));
    return pass;
}

std::vector<std::int64_t> detail::PhrasePass::hits() const {
    std::vector<std::int64_t> out(phrases, 0);
    for (std::size_t r = 0; r < ids.size(); ++r) {
        for (std::size_t p = 0; p < phrases; ++p) out[p] += counts[r * phrases + p] > 0 ? 1 : 0;
    }
    return out;
}

core::Result<Bm25Ranking> rank_by_bm25(Connection& c, std::string_view table, std::string_view expression,
                                       std::span<const std::string> types) {
    const auto pass = TRY(detail::phrase_pass(c, table, expression, !types.empty()));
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

}  // namespace lumora::store
