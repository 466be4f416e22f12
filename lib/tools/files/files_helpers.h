// Small helpers shared by the indexed-files tools: the error answer, what can be done with a file of a given
// extension, the file-type categories, size and date texts, and character-safe cuts of texts.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.h"
#include "tools/tool_error.h"

namespace lumora::tools::files {

// The capabilities object in record order (can_read_content, can_extract_pages, has_embeddings,
// supported_segments); a sorted writer reorders it where the answer is written sorted.
core::Json file_capabilities(const std::optional<std::string>& extension, bool has_embeddings);

// The extensions of the category named `keyword` (any case); empty for an unknown name.
std::vector<std::string> file_type_extensions(std::string_view keyword);
// The category of an extension (any case), or "other".
std::string file_type_category(std::string_view extension);
// True when the lower-cased extension is in the text or code category.
bool is_text_or_code(std::string_view lower_extension);
// True when it is in the document, spreadsheet or presentation category.
bool is_office_or_pdf(std::string_view lower_extension);

// "1023 B", "1.5 KB", "1024.0 KB", "5120.0 GB".
std::string format_size(std::int64_t bytes);
// Local date "%Y-%m-%dT%H:%M:%S%:z" of a Unix time in seconds; absent for absent or unrepresentable.
std::optional<std::string> format_local_timestamp(std::optional<std::int64_t> seconds);

std::string take_chars(std::string_view text, std::size_t n);
// Texts over 600 bytes: their first 600 characters and "...".
std::string truncate_with_ellipsis(std::string_view text);
std::string truncate_at_char_boundary(std::string_view text, std::size_t max_bytes);

// A 32-bit score as the JSON number that prints with the float's shortest digits.
double score_value(float score);

// Pretty-printed answers: records keep their order, generic values are sorted.
std::string write_record_answer(const core::Json& value);
std::string write_sorted_answer(const core::Json& value);

}  // namespace lumora::tools::files
