// The keyword search of the visible files (their names and excerpts, `files_fts`): the exact bm25 order of the
// query's words (store/fts_query.h), then, while the list has room, the files holding the query's CJK words inside
// longer runs (cjk_words.h), which the index keeps as one token: the files holding more of the words first, then
// by id, with their names and excerpts read for the words as the chunk search reads chunk texts.
// Thread-safety: a pure function over a thread-safe pool.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/db_pool.h"
#include "store/file_queries.h"

namespace lumora::search {

// At most `limit` files (a negative limit bounds nothing); a query without a word to look for gives none.
core::Result<std::vector<store::FileRow>> keyword_search_files(store::DbPool& pool, std::string_view query,
                                                               std::int32_t limit);

}  // namespace lumora::search
