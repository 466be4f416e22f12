// One extractor per format; `extract_text` (extract_text.h) picks among them by extension. Each reads the file
// at `path` whole (within `limits`) and returns the finished document, or an error carrying the reason.
//
// Thread-safety: every extractor runs on the calling thread and shares nothing with other calls (only the token
// encoder and the logger, both safe to share).
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.h"
#include "extract/extracted_document.h"
#include "extract/extraction_limits.h"

namespace lumora::extract {

using Path = std::filesystem::path;

// Plain text and source code: the text itself, no comment or header; also what JSON, XML and YAML files that do
// not parse become.
core::Result<ExtractedDocument> extract_plain_text(const Path& path, std::uint64_t max_tokens,
                                                   const ExtractionLimits& limits = {});
core::Result<ExtractedDocument> extract_json(const Path& path, std::uint64_t max_tokens,
                                             const ExtractionLimits& limits = {});
core::Result<ExtractedDocument> extract_yaml(const Path& path, std::uint64_t max_tokens,
                                             const ExtractionLimits& limits = {});
core::Result<ExtractedDocument> extract_xml(const Path& path, std::uint64_t max_tokens,
                                            const ExtractionLimits& limits = {});
core::Result<ExtractedDocument> extract_csv(const Path& path, std::uint64_t max_tokens,
                                            const ExtractionLimits& limits = {});
// .xlsx and .xls workbooks.
core::Result<ExtractedDocument> extract_spreadsheet(const Path& path, std::uint64_t max_tokens,
                                                    const ExtractionLimits& limits = {});
core::Result<ExtractedDocument> extract_html(const Path& path, std::uint64_t max_tokens,
                                             const ExtractionLimits& limits = {});
core::Result<ExtractedDocument> extract_docx(const Path& path, std::uint64_t max_tokens,
                                             const ExtractionLimits& limits = {});
core::Result<ExtractedDocument> extract_pptx(const Path& path, std::uint64_t max_tokens,
                                             const ExtractionLimits& limits = {});
// PDF in this process (the helper process runs it; see isolated_extraction.h for the contained form).
core::Result<ExtractedDocument> extract_pdf_text(const Path& path, std::uint64_t max_tokens,
                                                 const ExtractionLimits& limits = {});

}  // namespace lumora::extract
