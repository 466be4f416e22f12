// The last steps every Markdown extractor shares: the line budget over the built content, the token count, the
// method and the truncated flag.
//
// Thread-safety: pure function (counts with the shared token encoder).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/extracted_document.h"

namespace lumora::extract {

ExtractedDocument finish_document(std::string content, std::uint64_t max_tokens, DocumentMetadata metadata,
                                  std::string_view method);

// "# {name}\n\n**Tipo:** {type_word}\n\n---\n\n" after the comment: the header of the structured formats.
std::string structured_header(std::string_view method, std::string_view file_name, std::string_view type_word);

}  // namespace lumora::extract
