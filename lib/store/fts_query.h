// Turning a user's free text into an FTS5 query that matches any of its meaningful words: words are runs of
// letters, digits and underscores; punctuation and white space separate them; other symbols are dropped; words
// shorter than three bytes once lower-cased and common Spanish and English words are left out. The words that
// remain are joined with " OR " exactly as typed, so no FTS5 operator typed by the user keeps its meaning.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora::store {

// The FTS5 expression for `text`, or the empty text when no word is left.
std::string build_fts_or_query(std::string_view text);

// The words of an expression of build_fts_or_query ("alfa OR beta" → alfa, beta).
std::vector<std::string> fts_query_words(std::string_view expression);

// Whether `word` (compared exactly, already lower-cased) is one of the stop words.
bool is_fts_stop_word(std::string_view word);

}  // namespace lumora::store
