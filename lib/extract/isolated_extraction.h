// Extraction of the formats whose parsers are third-party code that a damaged or hostile file may crash or hang
// (PDF, Word, PowerPoint, workbooks), run in the helper executable `lumora-extract-helper` beside the program:
// one short-lived process per file, with a clean environment, an address-space limit, no core dumps and the
// time budget of the limits. A crash or hang there costs only that file: a PDF then yields the fallback
// document "pdf-crashed"; any other format the error ExtractError::TimedOut or ExtractError::Package.
//
// The helper writes the document (or the error) and its log lines as one JSON object on its standard output.
//
// Thread-safety: any number of isolated extractions may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "extract/extracted_document.h"
#include "extract/extraction_limits.h"

namespace lumora::extract {

enum class IsolatedFormat { Pdf, Docx, Pptx, Spreadsheet };

std::string_view format_name(IsolatedFormat format);
std::optional<IsolatedFormat> format_from_name(std::string_view name);

// The extraction itself, on the calling thread.
core::Result<ExtractedDocument> run_in_process(IsolatedFormat format, const std::filesystem::path& path,
                                               std::uint64_t max_tokens, const ExtractionLimits& limits);

// The helper executable beside the running program (bin/lumora-extract-helper).
std::filesystem::path helper_executable();

// The extraction in the helper process `helper`. When it is not installed, runs in process.
core::Result<ExtractedDocument> run_isolated(IsolatedFormat format, const std::filesystem::path& path,
                                             std::uint64_t max_tokens, const ExtractionLimits& limits,
                                             const std::filesystem::path& helper = helper_executable());

// The limits as the helper's argument ("n,n,…") and back; absent when the text is malformed.
std::string limits_argument(const ExtractionLimits& limits);
std::optional<ExtractionLimits> limits_from_argument(std::string_view text);

// The helper's side: runs the extraction with log capture and returns the JSON line it prints.
std::string helper_response(IsolatedFormat format, const std::filesystem::path& path, std::uint64_t max_tokens,
                            const ExtractionLimits& limits);

}  // namespace lumora::extract
