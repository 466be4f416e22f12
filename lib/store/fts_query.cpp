/*
 * Reduces free text to search words joined with " OR ", and splits such an expression back into
 * its words. build_fts_or_query decodes the text one code point at a time and sorts the valid ones
 * into word characters, separators and the rest, then filters the resulting words by length and
 * stop list. fts_query_words relies on that filter: "or" has two bytes, so it never survives as a
 * word and " OR " can only be a joint.
 */
#include "store/fts_query.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace lumora::store {

namespace {

// FTS_STOP_WORDS, Spanish then English (a few words appear in both lists).
constexpr std::array<std::string_view, 169> FTS_STOP_WORDS = {
    "el",    "la",     "los",     "las",      "un",      "una",     "unos",    "unas",     "a",        "al",
    "de",    "del",    "en",      "con",      "por",     "para",    "sin",     "sobre",    "entre",    "hasta",
    "desde", "me",     "te",      "se",       "le",      "lo",      "nos",     "os",       "les",      "mi",
    "mis",   "tu",     "tus",     "su",       "sus",     "nuestro", "nuestra", "nuestros", "nuestras", "yo",
    "él",    "ella",   "ello",    "nosotros", "ellos",   "ellas",   "y",       "e",        "o",        "u",
    "ni",    "que",    "pero",    "sino",     "aunque",  "qué",     "que",     "quién",    "quien",    "cómo",
    "como",  "cuándo", "cuando",  "dónde",    "donde",   "cuál",    "cual",    "es",       "son",      "está",
    "están", "era",    "eran",    "fue",      "fueron",  "ha",      "han",     "he",       "has",      "hemos",
    "hay",   "ser",    "estar",   "tener",    "hacer",   "poder",   "decir",   "dice",     "dicen",    "este",
    "esta",  "esto",   "estos",   "estas",    "ese",     "esa",     "eso",     "esos",     "esas",     "más",
    "mas",   "muy",    "ya",      "también",  "tampoco", "sólo",    "solo",    "todo",     "toda",     "todos",
    "todas", "otro",   "otra",    "otros",    "otras",   "mismo",   "misma",   "mismos",   "mismas",   "cada",
    "algún", "alguna", "algunos", "algunas",  "notas",   "a",       "an",      "the",      "of",       "to",
    "in",    "on",     "at",      "by",       "for",     "with",    "from",    "about",    "i",        "me",
    "my",    "you",    "your",    "he",       "him",     "his",     "she",     "her",      "it",       "its",
    "we",    "us",     "our",     "they",     "them",    "their",   "is",      "are",      "was",      "were",
    "be",    "been",   "has",     "have",     "had",     "and",     "or",      "but",      "not",
};

// Unicode counts this mark as alphabetic, so is_word_char excludes it by hand; only then does it
// reach is_separator_mark.
constexpr char32_t modifier_letter_triangular_colon = 0x02D0;

bool is_word_char(char32_t c) {
    if (c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    // 0xAA is the first alphabetic code point beyond ASCII, so lower ones skip the property
    // lookup. Decimal digits outside ASCII are not alphabetic and so are no word characters.
    return c >= 0xAA && c != modifier_letter_triangular_colon &&
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_separator_mark(char32_t c) {
    // Every ASCII punctuation mark but the underscore separates: "don't" becomes "don" and "t",
    // and only "don" is long enough to stay.
    if (c < 0x80) {
        return c != '_' && ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) ||
                            c == 0x60 || (c >= 0x7B && c <= 0x7E));
    }
    switch (c) {
    case 0x00A1:  // ¡
    case 0x00AB:  // «
    case 0x00BB:  // »
    case 0x00BF:  // ¿
    case 0x2013:  // –
    case 0x2014:  // —
    case 0x2018:  // ‘
    case 0x2019:  // ’
    case 0x2022:  // •
    case 0x2026:  // …
    case 0x02D0:  // the colon-like marks
    case 0x02F8:
    case 0x16EC:
    case 0x205A:
    case 0x2236:
    case 0xFF1A:
    case 0xA789:
        return true;
    default:
        return false;
    }
}

}  // namespace

// A linear scan, so the list needs no order and its repeated words do no harm.
bool is_fts_stop_word(std::string_view word) {
    return std::ranges::find(FTS_STOP_WORDS, word) != FTS_STOP_WORDS.end();
}

std::string build_fts_or_query(std::string_view text) {
    // 1. Keep word characters, turn white space and separator marks into single blanks, drop everything else
    //    (which joins the letters on either side into one word).
    std::string cleaned;
    cleaned.reserve(text.size());
    // Starting as if after a separator keeps blanks off the front; later the flag folds a run such
    // as ", " into one blank.
    bool at_separator = true;
    while (!text.empty()) {
        const auto decoded = core::decode_utf8(text);
        const std::string_view bytes = text.substr(0, decoded.length);
        text.remove_prefix(decoded.length);
        // Malformed bytes leave at_separator alone, so the letters around them join. The loop ends
        // only if the decoder reports a length above zero here too.
        if (!decoded.valid) {
            continue;
        }
        const char32_t c = decoded.code_point;
        if (is_word_char(c)) {
            cleaned.append(bytes);
            at_separator = false;
        } else if (core::is_white_space(c) || is_separator_mark(c)) {
            if (!at_separator) {
                cleaned.push_back(' ');
            }
            at_separator = true;
        }
    }
    // 2–4. Keep the words whose lower-case form has at least three bytes and is not a stop word.
    std::string query;
    for (std::string_view word : core::split_white_space(cleaned)) {
        const std::string lower = core::to_lower(word);
        // The size counts bytes, not letters: "yo" (2) goes by length, "él" (3) needs the stop
        // list, and "ñu" (3) stays.
        if (lower.size() < 3 || is_fts_stop_word(lower)) {
            continue;
        }
        if (!query.empty()) {
            query += " OR ";
        }
        // "¿Qué es el Plan_B, 2024?" gives "Plan_B OR 2024": "qué" is a stop word, "es" and "el"
        // are too short. Repeated words are kept.
        query.append(word);
    }
    return query;
}

std::vector<std::string> fts_query_words(std::string_view expression) {
    std::vector<std::string> words;
    constexpr std::string_view separator = " OR ";
    while (!expression.empty()) {
        const auto end = expression.find(separator);
        words.emplace_back(expression.substr(0, end));
        // The last word has no separator after it; going on would add 4 to npos, which wraps round
        // to 3.
        if (end == std::string_view::npos) break;
        expression.remove_prefix(end + separator.size());
    }
    return words;
}

}  // namespace lumora::store
