// The pieces of Office Open XML workbook reading that the text reader and the typed reader share: the text of a
// shared-string item, which cell styles show dates, and cell references ("B12"); and the two cell encodings the
// binary formats (.xls, .xlsb) share.
// Thread-safety: pure functions.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/office_package.h"

namespace lumora::extract::workbook_parts {

std::string shared_string_text(pugi::xml_node item);
// Whether number format `id` (with its format code `code`, empty for a built-in format) shows a date or time.
bool is_date_format(std::uint32_t id, std::string_view code);
// One flag per entry of cellXfs in xl/styles.xml: true when that style shows a date or time.
std::vector<bool> date_style_flags(OfficePackage& package);
// "B12" → row 11, column 1 (0-based); false when malformed.
bool cell_reference(std::string_view ref, std::uint64_t& row, std::uint64_t& col);

// The number an RK value holds: a 30-bit integer or the top 30 bits of a double, divided by 100 when flagged.
double rk_number(std::uint32_t rk);
// The text of a cell error code ("#DIV/0!", …); an unknown code reads "#VALUE!".
std::string error_code_text(std::uint8_t code);

}  // namespace lumora::extract::workbook_parts
