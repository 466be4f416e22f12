// Reads Excel binary workbooks (.xlsb): a zip package whose workbook, shared strings and sheets are streams of
// records (a type of one or two 7-bit bytes, a size of up to four 7-bit bytes, then the body). Yields the sheet
// names in workbook order and, per sheet, its cells with their kind: numbers (RK or IEEE double), text (shared,
// inline or a formula's cached result), booleans and errors. Numbers whose cell format (xl/styles.bin) shows a date
// or time come back as date serials.
//
// Everything is bounded by the file and the extraction limits: every record must fit in its part, strings fit in
// their record, at most `max_spreadsheet_cells` cells and shared strings are kept.
//
// Thread-safety: pure functions over the package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "extract/extraction_limits.h"
#include "extract/office_package.h"
#include "extract/typed_workbook.h"

namespace lumora::extract {

struct XlsbCell {
    std::uint64_t row = 0;
    std::uint64_t col = 0;
    CellValue value;
};

struct XlsbSheet {
    bool readable = false;  // false when the sheet's part is missing or malformed
    bool overflow = false;  // the cell limit was reached in this sheet; `cells` holds those read before
    std::vector<XlsbCell> cells;
};

struct XlsbWorkbook {
    std::vector<std::string> sheet_names;  // every sheet, in workbook order
    std::vector<XlsbSheet> sheets;         // the first `max_sheets`
};

// True when the package holds a binary workbook part.
bool is_xlsb_package(const OfficePackage& package);

// ExtractError::Package with a reason when the workbook part or the shared strings are missing or malformed.
core::Result<XlsbWorkbook> read_xlsb_workbook(OfficePackage& package, std::size_t max_sheets,
                                              const ExtractionLimits& limits);

}  // namespace lumora::extract
