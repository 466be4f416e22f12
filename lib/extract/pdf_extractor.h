// PDF extraction through a PdfBackend: page texts read in order (stopping once the token budget is reached; a
// page whose streams inflate past the per-page bound is skipped unread; in the helper, a time limit that passes
// ends the reading with the pages read so far, see extraction_pace.h), then the page-marked Markdown
// ("### Página {n}" per page with text) with the document's Info values. A file the backend cannot open, or in
// which it finds no text, is repaired by qpdf and read again ("pdf-fallback-v2"). When that fails too, a file
// that never opened yields the fallback document "pdf-unreadable", one without any text the image-only stand-in
// "pdf-image-only".
//
// Thread-safety: as the backend (its lock serialises the reading of pages).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "extract/extracted_document.h"
#include "extract/extraction_limits.h"
#include "extract/pdf_backend.h"

namespace lumora::extract {

struct PdfInfo {
    std::optional<std::string> title, author, subject, keywords, created, modified;
};

core::Result<ExtractedDocument> extract_pdf_with(const PdfBackend& backend, const std::filesystem::path& path,
                                                 std::uint64_t max_tokens, const ExtractionLimits& limits = {});

// The finished document from the page texts read (an empty text for a page without text; entry i is page i+1).
// `stopped`: a time limit ended the reading there, which the text says after the last page and the metadata
// marks as truncated.
ExtractedDocument build_pdf_document(const std::filesystem::path& path, const std::vector<std::string>& pages,
                                     std::uint64_t page_count, std::string_view method, std::uint64_t max_tokens,
                                     const PdfInfo& info, bool stopped = false);

}  // namespace lumora::extract
