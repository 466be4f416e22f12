// Quick looks into a document for the file views, through the system's text extraction: properties and the start
// of the text, up to 20 slide (page) titles, the measures of an extraction for diagnosis, and the grid preview of
// a workbook's first sheets.
// Thread-safety: pure functions over the file; extraction goes through the extraction helper.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.h"
#include "core/json/json_fwd.h"

namespace lumora::files {

// DocumentPreview. Error: "Failed to extract document preview: {}".
core::Result<core::Json> document_preview(const std::filesystem::path& path);
// Error: "Failed to extract slide titles: {}".
core::Result<core::Json> slide_titles(const std::filesystem::path& path);
// PdfDebugInfo; never an error.
core::Json debug_pdf_extraction(const std::filesystem::path& path);
// ExcelPreviewData. Error: "Failed to open Excel file: {}".
core::Result<core::Json> excel_preview(const std::filesystem::path& path, std::uint64_t max_rows,
                                       std::uint64_t max_cols, std::uint64_t max_sheets);

}  // namespace lumora::files
