// The index of the Chinese, Japanese and Korean text of the chunks. The keyword index keeps a run of such
// characters as one token, so a word inside a run can only be found by looking inside the texts; this index
// narrows that look to the chunks that can hold the word.
//
// Table `unified_chunks_cjk` (FTS5, ascii tokenizer, so every non-ASCII byte is part of a token): one row per
// chunk whose text or section title holds a CJK character, row id = the chunk's id. Each CJK run c0…cn−1 of the
// text is written as the tokens c0c1, c1c2, …, cn−2cn−1, cn−1 (every character starts exactly one token, in
// order). A text holding a word holds, inside one of its runs, each CJK piece of the word: a piece of two or more
// characters is then the phrase of its bigrams, a piece of one character a token with that prefix. Matching rows
// are candidates only; the caller checks the word in the stored text, so the index may over-match but never
// misses a chunk.
//
// Writers: the chunk insert puts the row (`put_cjk_grams`, which also replaces a row left under a reused id); every
// writer that removes chunks removes their rows in the same transaction, before the chunks (the statements below,
// or `delete_vector_and_text_rows`). A row whose chunk is gone names no chunk a search can return.
// Thread-safety: each call uses only the connection given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/connection.h"

namespace lumora::store {

// The token text of the CJK runs of `text` (tokens separated by blanks, runs too); empty when it has none.
std::string cjk_grams(std::string_view text);

// The FTS5 expression of the chunks that may hold any of `words` (each a piece of text holding CJK characters),
// or nothing when some word has no CJK character to look for (the caller then reads every text).
std::optional<std::string> cjk_gram_query(std::span<const std::string> words);

// Removing the rows of a source type's chunks (run before the chunks go) or of every chunk.
inline constexpr std::string_view delete_cjk_grams_of_type_sql =
    "DELETE FROM unified_chunks_cjk WHERE rowid IN (SELECT id FROM unified_embeddings WHERE source_type = ?)";
inline constexpr std::string_view delete_all_cjk_grams_sql = "DELETE FROM unified_chunks_cjk";

// Creates the table when missing.
core::Result<void> create_cjk_grams_table(Connection& connection);
core::Result<bool> cjk_grams_table_exists(Connection& connection);
// Whether the table holds every chunk: its one-time migration has filled it (at start-up that runs in the
// background; until then a search reads every text, as without the index).
core::Result<bool> cjk_grams_ready(Connection& connection);

// Removes the rows of these chunks (absent ones are ignored).
core::Result<void> delete_cjk_grams(Connection& connection, std::span<const std::int64_t> ids);

// Sets the row of chunk `id` from its text and title (removes it when neither holds CJK text).
core::Result<void> put_cjk_grams(Connection& connection, std::int64_t id, std::string_view text,
                                 const std::optional<std::string>& section_title);

// Refills the table from every chunk row. The caller holds the transaction. Returns the rows written.
core::Result<std::size_t> rebuild_cjk_grams(Connection& connection);

}  // namespace lumora::store
