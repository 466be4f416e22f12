// The short display text of one spreadsheet cell in the preview grid: numbers rounded for display, long texts cut,
// booleans as check marks, dates as their serial number or date part, errors as "#ERROR".
// Thread-safety: pure function.
#pragma once

#include <string>

#include "extract/typed_workbook.h"

namespace lumora::files {

std::string cell_preview_text(const extract::CellValue& cell);

}  // namespace lumora::files
