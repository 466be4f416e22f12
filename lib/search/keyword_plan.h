// How the keyword half of a search asks the full-text index: the query's words (store::build_fts_or_query: stop
// words and words under three bytes are already gone) split into those that narrow the search and the common ones.
// A word found in more than `common_word_share` of the chunks (and in more than `common_word_min_rows`) matches
// most of a large index and ranking all those rows costs time in proportion to it, while adding almost nothing to
// BM25 (its weight falls with its frequency). The rare words drive the match; the common ones are used only when
// no rare word is left, or the rare ones find too few chunks, and then only over the newest matching chunks.
// Thread-safety: pure functions, apart from `plan_keyword_query`, which reads through the connection given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/connection.h"

namespace lumora::search {

inline constexpr double common_word_share = 0.02;
inline constexpr std::int64_t common_word_min_rows = 1000;
// Chunks (newest first) among which a search of common words only ranks by BM25.
inline constexpr std::int64_t common_word_window = 2000;

struct KeywordPlan {
    std::string driving;  // FTS5 expression of the rare words, empty when none
    std::string common;   // FTS5 expression of the common words, empty when none
};

// The words of store::build_fts_or_query(query), in order (repeats kept).
std::vector<std::string> keyword_words(std::string_view query);

// The number of chunks above which a word counts as common, for an index of `total_rows` chunks.
std::int64_t common_word_threshold(std::int64_t total_rows);

// Splits the query's words by how many chunks of `unified_chunks_fts` hold them (each count stops at the
// threshold, so a common word costs no more than the threshold to test).
core::Result<KeywordPlan> plan_keyword_query(store::Connection& connection, std::string_view query);

}  // namespace lumora::search
