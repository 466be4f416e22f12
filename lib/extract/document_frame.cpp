#include "extract/document_frame.h"

#include <fmt/format.h>

#include "extract/token_counter.h"

namespace lumora::extract {

ExtractedDocument finish_document(std::string content, std::uint64_t max_tokens, DocumentMetadata metadata,
                                  std::string_view method) {
    auto budgeted = apply_line_budget(content, max_tokens);
    ExtractedDocument document;
    document.content = std::move(budgeted.text);
    document.token_count = tokens_or_estimate(document.content);
    document.metadata = std::move(metadata);
    document.metadata.truncated = budgeted.truncated;
    document.method = std::string(method);
    return document;
}

std::string structured_header(std::string_view method, std::string_view file_name, std::string_view type_word) {
    return normal_comment(method, extraction_date()) +
           fmt::format("# {}\n\n**Tipo:** {}\n\n---\n\n", file_name, type_word);
}

}  // namespace lumora::extract
