// The start of a long stored text without the rest of it: a search shows a few words of each file it finds, and
// reading a 10 MB text to find them would make the search's cost grow with the size of the documents it finds.
// The bytes are read through SQLite's incremental I/O, which reads only the pages holding them (a plain `substr` in
// SQL loads the whole value first).
//
// Thread-safety: each call uses only the connection given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"
#include "store/connection.h"

namespace lumora::store {

// How much of a file's indexed text a search preview reads: the frame the program and the extractors put at its
// start, the chunks that begin inside that frame (a few hundred characters each) and a preview's 500 characters
// after it all lie well within it.
inline constexpr std::size_t preview_text_bytes = 64 * 1024;

// The first `max_bytes` bytes of the text in `column` of row `rowid` of `table` (names the program spells, never
// outside input), cut back to whole characters; nullopt when the row is missing or the value is NULL.
core::Result<std::optional<std::string>> read_text_head(Connection& connection, const char* table,
                                                        const char* column, std::int64_t rowid, std::size_t max_bytes);

// The start of the text each local file was chunked from (its embedding content, else its excerpt), for the files
// among `ids` that have one.
core::Result<std::map<std::int64_t, std::string>> file_indexed_text_heads(Connection& connection,
                                                                           std::span<const std::int64_t> ids,
                                                                           std::size_t max_bytes = preview_text_bytes);

// The start of a OneDrive file's extracted text (row `rowid` of `onedrive_files`); nullopt when it has none.
core::Result<std::optional<std::string>> onedrive_text_head(Connection& connection, std::int64_t rowid,
                                                            std::size_t max_bytes = preview_text_bytes);

}  // namespace lumora::store
