// Reads the sheets of a workbook (.xlsx through libzip + pugixml, .xlsb through the binary record reader, .xls through
// the BIFF8 reader) as rows of cell texts,
// already written the way the spreadsheet extraction shows them: whole numbers without decimals, other numbers
// with two, "Sí"/"No" for booleans, dates as dates, errors as "#ERROR:{kind}", "|" escaped.
//
// Only the first `kept_rows` rows of a sheet's used range are kept as text; the rest are counted. At most 1,024
// columns are kept.
//
// Thread-safety: pure functions over the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "extract/extraction_limits.h"

namespace lumora::extract {

struct WorkbookSheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;  // each row has `columns` cells
    std::uint64_t total_rows = 0;                // rows of the used range, kept or not
    std::size_t columns = 0;
};

// The sheets in workbook order; an error with the reader's message when the file is not a workbook. A sheet
// whose cells cannot be read comes back without rows.
core::Result<std::vector<WorkbookSheet>> read_workbook(const std::filesystem::path& path, std::size_t kept_rows,
                                                       const ExtractionLimits& limits);

// The text of a number cell: whole values without decimals, others with exactly two ("3.14"), in the C locale.
std::string number_cell_text(double value);
// A spreadsheet serial date (1900 system) as "2024-03-05", with " 14:07:09" when it has a time of day; a serial
// below 1 is a time alone ("18:00:00").
std::string serial_date_text(double serial);

}  // namespace lumora::extract
