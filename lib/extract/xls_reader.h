// Reads Excel 97-2003 workbooks (.xls): a compound file (sectors chained through the allocation table, a
// directory of streams, small streams in the mini stream) whose "Workbook" stream holds BIFF8 records. Yields the
// sheet names in workbook order and, per sheet, its cells with their kind: numbers (RK, MULRK, NUMBER), text
// (shared-string table with its continuations, inline labels, a formula's cached text), booleans, errors, and
// formula results of each kind. Numbers whose cell format shows a date or time come back as date serials (1900
// system; 1904 workbooks are shifted to it).
//
// Everything is bounded by the file: sectors must lie in the file, chains may not loop, streams may not be
// longer than their chains, records must fit in their stream, strings in their records; at most
// `max_spreadsheet_cells` cells and shared strings are kept. An encrypted workbook is refused.
//
// Thread-safety: pure functions over the file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "extract/extraction_limits.h"
#include "extract/xlsb_reader.h"

namespace lumora::extract {

struct XlsWorkbook {
    std::vector<std::string> sheet_names;  // every sheet, in workbook order
    std::vector<XlsbSheet> sheets;         // the first `max_sheets`, cells as the binary workbook reader gives them
};

// ExtractError::TooLarge past `max_package_bytes`; ExtractError::Package with a reason when the file is not a
// compound file, has no BIFF8 workbook stream, is encrypted, or its structure is damaged.
core::Result<XlsWorkbook> read_xls_workbook(const std::filesystem::path& path, std::size_t max_sheets,
                                            const ExtractionLimits& limits);
core::Result<XlsWorkbook> read_xls_bytes(std::string_view file, std::size_t max_sheets,
                                         const ExtractionLimits& limits);

}  // namespace lumora::extract
