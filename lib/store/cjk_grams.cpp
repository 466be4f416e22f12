/*
 * Cuts runs of Chinese, Japanese and Korean characters into overlapping pairs and keeps them in a
 * full-text table whose row id is the chunk's id. The stored tokens and the search expressions
 * find their runs through the same walk over the text, so both sides agree on where a run begins
 * and ends. The table functions open no transaction themselves, so a delete and the insert after
 * it take effect together only inside one held by the caller.
 */
#include "store/cjk_grams.h"

#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <array>
#include <limits>
#include <tuple>
#include <vector>

#include "store/id_list.h"

namespace lumora::store {

namespace {

constexpr std::string_view create_cjk_table_sql =
    "CREATE VIRTUAL TABLE IF NOT EXISTS unified_chunks_cjk USING fts5( text_grams, title_grams, tokenize='ascii' )";

// The scripts written without blanks between words.
bool is_cjk_character(UChar32 c) {
    if (c < 0x1100) return false;  // nothing below Hangul Jamo is of these scripts
    // On an error ICU returns a code that matches none of the cases, so the character counts as
    // not CJK. Punctuation shared between scripts, such as the ideographic full stop, also falls
    // to the default and splits a run.
    UErrorCode status = U_ZERO_ERROR;
    switch (uscript_getScript(c, &status)) {
        case USCRIPT_HAN:
        case USCRIPT_HIRAGANA:
        case USCRIPT_KATAKANA:
        case USCRIPT_KATAKANA_OR_HIRAGANA:
        case USCRIPT_HANGUL: return true;
        default: return false;
    }
}

// Byte offsets of one character, the end exclusive.
struct GramSpan {
    std::size_t begin;
    std::size_t end;
};

// The byte spans of the characters of each CJK run of `text`, run by run. Ill-formed bytes end a run.
template <typename Visit>
void for_each_cjk_run(std::string_view text, Visit&& visit) {
    std::vector<GramSpan> run;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t begin = at;
        UChar32 c = 0;
        // Moves `at` past the character and makes `c` negative for ill-formed bytes, which is why
        // the start was saved first.
        U8_NEXT(bytes, at, length, c);
        if (c >= 0 && is_cjk_character(c)) {
            run.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(at)});
        } else if (!run.empty()) {
            visit(run);
            // The vector is used again for the next run, so a visitor must copy what it wants to
            // keep.
            run.clear();
        }
    }
    // A run that reaches the end of the text has no later character to close it.
    if (!run.empty()) visit(run);
}

}  // namespace

std::string cjk_grams(std::string_view text) {
    std::string out;
    for_each_cjk_run(text, [&](const std::vector<GramSpan>& run) {
        for (std::size_t i = 0; i < run.size(); ++i) {
            // The characters of a run are adjacent, so one slice covers a pair. The run 東京都 gives
            // the tokens 東京, 京都 and 都.
            const std::size_t end = i + 1 < run.size() ? run[i + 1].end : run[i].end;
            if (!out.empty()) out += ' ';
            out.append(text.substr(run[i].begin, end - run[i].begin));
        }
    });
    return out;
}

std::optional<std::string> cjk_gram_query(std::span<const std::string> words) {
    std::string expression;
    for (const auto& word : words) {
        std::string pieces;
        for_each_cjk_run(word, [&](const std::vector<GramSpan>& run) {
            std::string piece = "\"";
            // Each character starts a token, so a prefix search finds a single one wherever it
            // stands: "京"* matches both 京都 and a closing 京.
            if (run.size() == 1) {
                piece.append(word.substr(run[0].begin, run[0].end - run[0].begin));
                piece += "\"*";
            } else {
                // The lone last character is left out, because in a longer run it starts a pair
                // instead. 東京都 becomes "東京 京都", which also matches 東京都庁, stored as 東京 京都 都庁 庁.
                for (std::size_t i = 0; i + 1 < run.size(); ++i) {
                    if (i > 0) piece += ' ';
                    piece.append(word.substr(run[i].begin, run[i + 1].end - run[i].begin));
                }
                piece += '"';
            }
            pieces += pieces.empty() ? piece : " AND " + piece;
        });
        // The words are alternatives, so a word that cannot be looked up here would have its
        // chunks missed by an expression built from the others.
        if (pieces.empty()) return std::nullopt;
        expression += expression.empty() ? "(" + pieces + ")" : " OR (" + pieces + ")";
    }
    if (expression.empty()) return std::nullopt;
    return expression;
}

core::Result<void> create_cjk_grams_table(Connection& c) {
    TRY(c.execute(create_cjk_table_sql));
    return {};
}

core::Result<bool> cjk_grams_table_exists(Connection& c) {
    return TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'unified_chunks_cjk'")) >
           0;
}

core::Result<void> delete_cjk_grams(Connection& c, std::span<const std::int64_t> ids) {
    if (ids.empty()) return {};
    // The ids travel as one JSON text in one parameter, so the statement stays the same for any
    // number of ids.
    TRY(c.execute("DELETE FROM unified_chunks_cjk WHERE rowid IN (SELECT value FROM json_each(?))", {json_id_list(ids)}));
    return {};
}

core::Result<void> put_cjk_grams(Connection& c, std::int64_t id, std::string_view text,
                                 const std::optional<std::string>& section_title) {
    // The old row goes even when nothing is inserted below, so a chunk whose new text has no CJK
    // characters loses its row.
    TRY(c.execute("DELETE FROM unified_chunks_cjk WHERE rowid = ?", {id}));
    const std::string text_grams = cjk_grams(text);
    const std::string title_grams = section_title ? cjk_grams(*section_title) : std::string();
    if (text_grams.empty() && title_grams.empty()) return {};
    TRY(c.execute("INSERT INTO unified_chunks_cjk (rowid, text_grams, title_grams) VALUES (?, ?, ?)",
                  {id, text_grams, title_grams}));
    return {};
}

core::Result<std::size_t> rebuild_cjk_grams(Connection& c) {
    TRY(create_cjk_grams_table(c));
    TRY(c.execute(delete_all_cjk_grams_sql));
    // The chunk rows a page at a time, each page's rows written once its read has ended.
    constexpr std::int64_t page = 4096;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    std::size_t written = 0;
    for (;;) {
        std::vector<std::tuple<std::int64_t, std::string, std::string>> rows;
        std::int64_t read = 0;
        TRY(c.for_each("SELECT id, chunk_text, COALESCE(section_title, '') FROM unified_embeddings WHERE id > ? "
                       "ORDER BY id LIMIT ?",
                       std::array<Param, 2>{after, page}, [&](const RowView& row) {
                           // Counts every chunk read, with or without CJK text, because the loop
                           // ends on the number read and not on the number kept.
                           ++read;
                           after = row.int64(0);
                           std::string text_grams = cjk_grams(row.text(1));
                           std::string title_grams = cjk_grams(row.text(2));
                           if (!text_grams.empty() || !title_grams.empty()) {
                               rows.emplace_back(after, std::move(text_grams), std::move(title_grams));
                           }
                           return true;
                       }));
        for (const auto& [id, text_grams, title_grams] : rows) {
            TRY(c.execute("INSERT INTO unified_chunks_cjk (rowid, text_grams, title_grams) VALUES (?, ?, ?)",
                          {id, text_grams, title_grams}));
        }
        written += rows.size();
        // A short page is the last one. When the chunks fill their pages exactly, one more, empty
        // read ends the loop: 8192 chunks take three reads.
        if (read < page) break;
    }
    return written;
}

}  // namespace lumora::store
