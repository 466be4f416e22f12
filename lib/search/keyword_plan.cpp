#include "search/keyword_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "store/fts_query.h"

namespace lumora::search {

namespace {

constexpr std::string_view separator = " OR ";

// The number of rows of the full-text index. FTS5 keeps it as the first varint of its averages record (row 1 of
// the %_data table), which BM25 reads too; when that record cannot be read, the largest row id stands in (never
// below the true count, so fewer words count as common).
core::Result<std::int64_t> indexed_rows(store::Connection& c) {
    auto record = TRY(c.fetch_optional("SELECT block FROM unified_chunks_fts_data WHERE id = 1"));
    if (record) {
        if (auto bytes = record->get<store::Blob>("block"); bytes && !bytes->empty()) {
            // SQLite's varint: 7 bits per byte, high bit set on all but the last (the ninth byte gives 8 bits).
            std::uint64_t value = 0;
            std::size_t i = 0;
            for (; i < bytes->size() && i < 8; ++i) {
                value = (value << 7) | ((*bytes)[i] & 0x7F);
                if (((*bytes)[i] & 0x80) == 0) {
                    return static_cast<std::int64_t>(value);
                }
            }
            if (i == 8 && i < bytes->size()) {
                return static_cast<std::int64_t>((value << 8) | (*bytes)[8]);
            }
        }
    }
    return TRY(c.fetch_int("SELECT COALESCE(MAX(rowid), 0) FROM unified_chunks_fts"));
}

std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += separator;
        out += word;
    }
    return out;
}

}  // namespace

std::vector<std::string> keyword_words(std::string_view query) {
    const std::string expression = store::build_fts_or_query(query);
    std::vector<std::string> words;
    std::string_view rest = expression;
    while (!rest.empty()) {
        const auto at = rest.find(separator);
        words.emplace_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + separator.size());
    }
    return words;
}

std::int64_t common_word_threshold(std::int64_t total_rows) {
    const auto share = static_cast<std::int64_t>(std::ceil(static_cast<double>(total_rows) * common_word_share));
    return std::max(share, common_word_min_rows);
}

core::Result<KeywordPlan> plan_keyword_query(store::Connection& c, std::string_view query) {
    const auto words = keyword_words(query);
    KeywordPlan plan;
    if (words.empty()) return plan;
    const std::int64_t total = TRY(indexed_rows(c));
    const std::int64_t threshold = common_word_threshold(total);
    if (total <= threshold) {
        plan.driving = join_words(words);  // no word can be common in so small an index
        return plan;
    }
    std::vector<std::string> rare, common;
    for (const auto& word : words) {
        // Counting stops one past the threshold. The word is a bare FTS5 word (see build_fts_or_query).
        const std::int64_t found = TRY(c.fetch_int(
            "SELECT COUNT(*) FROM (SELECT 1 FROM unified_chunks_fts WHERE unified_chunks_fts MATCH ? LIMIT ?)",
            {word, threshold + 1}));
        (found > threshold ? common : rare).push_back(word);
    }
    plan.driving = join_words(rare);
    plan.common = join_words(common);
    return plan;
}

}  // namespace lumora::search
