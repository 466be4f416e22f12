// Quick looks into a document for the file views, through the system's text extraction: properties and the start
// of the text, up to 20 slide (page) titles, the measures of an extraction for diagnosis, and the grid preview of
// a workbook's first sheets.
// Thread-safety: pure functions over the file; extraction goes through the extraction helper.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.h"
#include "core/json/json_fwd.h"
#include "paths/path_policy.h"

namespace lumora::files {

// Each reads the file the caller opened once (paths::open_checked); the parsers, which take a path, get a private
// copy made from that descriptor (files::PrivateCopy), never the file's name.

// DocumentPreview. Error: "Failed to extract document preview: {}".
core::Result<core::Json> document_preview(const paths::OpenedFile& file);
// Error: "Failed to extract slide titles: {}".
core::Result<core::Json> slide_titles(const paths::OpenedFile& file);
// PdfDebugInfo of the file at `path`, opened as `file` (none: the file does not exist); never an error.
core::Json debug_pdf_extraction(const std::filesystem::path& path, const paths::OpenedFile* file);
// ExcelPreviewData. Error: "Failed to open Excel file: {}".
core::Result<core::Json> excel_preview(const paths::OpenedFile& file, std::uint64_t max_rows,
                                       std::uint64_t max_cols, std::uint64_t max_sheets);

}  // namespace lumora::files
