// The Chinese, Japanese and Korean words of a search query. The keyword index keeps a run of such characters
// as one token (they are written without blanks), so a word inside a run is only found by looking for it inside
// the stored text. The query is split with ICU's dictionary word breaker ("会議の議事録" gives 会議, の, 議事録),
// neighbouring kanji-only pieces joined back into their compound; pieces without a CJK character are left to the
// index, and so are the particles and endings written in a syllabary (one non-Han character, or one or two
// hiragana) that would match almost every text.
// Thread-safety: pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::search {

// At most this many words are looked for, the first ones typed: each is one more test of every chunk that the
// CJK gram index (store/cjk_grams.h) names as able to hold one of them.
inline constexpr std::size_t kMaxCjkWords = 4;

// The distinct CJK words of `query` in the order typed, at most `kMaxCjkWords`.
std::vector<std::string> cjk_query_words(std::string_view query);

}  // namespace lumora::search
