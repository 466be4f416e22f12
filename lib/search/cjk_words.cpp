#include "search/cjk_words.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace lumora::search {

namespace {

enum class Kind { Other, Han, Hiragana, Syllabary };

Kind kind_of(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    switch (uscript_getScript(c, &status)) {
        case USCRIPT_HAN: return Kind::Han;
        case USCRIPT_HIRAGANA: return Kind::Hiragana;
        case USCRIPT_KATAKANA:
        case USCRIPT_KATAKANA_OR_HIRAGANA:
        case USCRIPT_HANGUL: return Kind::Syllabary;
        default: return Kind::Other;
    }
}

// Whether a piece of the query is worth a scan: it holds a CJK character and is not a particle-sized piece.
bool is_searchable_word(const icu::UnicodeString& piece) {
    std::int32_t characters = 0;
    bool has_han = false, has_cjk = false, only_hiragana = true;
    for (std::int32_t i = 0; i < piece.length(); i = piece.moveIndex32(i, 1)) {
        const UChar32 c = piece.char32At(i);
        ++characters;
        const Kind kind = kind_of(c);
        has_han = has_han || kind == Kind::Han;
        has_cjk = has_cjk || kind != Kind::Other;
        only_hiragana = only_hiragana && kind == Kind::Hiragana;
    }
    if (!has_cjk) return false;
    if (has_han) return true;
    return only_hiragana ? characters >= 3 : characters >= 2;
}

}  // namespace

std::vector<std::string> cjk_query_words(std::string_view query) {
    std::vector<std::string> words;
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<std::int32_t>(query.size())));
    // A quick exit for the usual query, which has no CJK character at all.
    bool any = false;
    for (std::int32_t i = 0; i < text.length() && !any; i = text.moveIndex32(i, 1)) any = kind_of(text.char32At(i)) != Kind::Other;
    if (!any) return words;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaker(icu::BreakIterator::createWordInstance(icu::Locale::getJapanese(), status));
    if (U_FAILURE(status) || !breaker) return words;
    breaker->setText(text);
    // The dictionary splits compounds written in kanji alone (議事録 → 議事, 録); such neighbours are joined
    // again so that a one-character piece does not match every text that uses the character.
    std::vector<icu::UnicodeString> pieces;
    bool previous_all_han = false;
    for (std::int32_t start = breaker->first(), end = breaker->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaker->next()) {
        const icu::UnicodeString piece = text.tempSubStringBetween(start, end);
        bool all_han = true;
        for (std::int32_t i = 0; i < piece.length() && all_han; i = piece.moveIndex32(i, 1))
            all_han = kind_of(piece.char32At(i)) == Kind::Han;
        if (all_han && previous_all_han) {
            pieces.back() += piece;
        } else {
            pieces.push_back(piece);
        }
        previous_all_han = all_han;
    }
    for (const auto& piece : pieces) {
        if (!is_searchable_word(piece)) continue;
        std::string word;
        piece.toUTF8String(word);
        if (std::ranges::find(words, word) != words.end()) continue;
        words.push_back(std::move(word));
        if (words.size() == kMaxCjkWords) break;
    }
    return words;
}

}  // namespace lumora::search
