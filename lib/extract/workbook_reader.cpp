/*
 * Turns a workbook into sheets of display text, choosing the route by the file's first bytes
 * instead of its name: a compound document goes to the BIFF8 reader, and anything else is opened
 * as a package and read as XML or as binary records. The three routes meet in SparseSheet, which
 * collects cells in any order and then lays them out as rows of equal length. Values become text
 * before they are stored, so an empty text stands for no cell. In the XML route, relationships,
 * shared strings and date styles are loaded before the first sheet, because cells refer to them by
 * id or position.
 */
#include "extract/workbook_reader.h"
#include "extract/workbook_parts.h"

#include <cstring>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "extract/extract_error.h"
#include "extract/markdown_tables.h"
#include "extract/office_package.h"
#include "extract/xls_reader.h"
#include "extract/xlsb_reader.h"

namespace lumora::extract {

namespace {

// ---- shared ----------------------------------------------------------------------------------------------------

constexpr std::uint64_t max_sheet_columns = 1024;

// Holds a sheet's cells until its extent is known. The bounds start inverted (min above max),
// which dense() reads as "nothing was put", and they cover evicted cells too, so total_rows still
// counts rows whose text was dropped.
struct SparseSheet {
    std::string name;
    std::map<std::uint64_t, std::map<std::uint64_t, std::string>> cells;  // row → column → text (non-empty only)
    std::uint64_t min_row = UINT64_MAX, max_row = 0, min_col = UINT64_MAX, max_col = 0;

    // Callers pass non-empty text; an empty one would still widen the used range. A second put at
    // one position replaces the first. Eviction leaves the kept_rows + 1 lowest rows, and the
    // populated rows that dense() shows are among them even when rows arrive out of order, since
    // no more than kept_rows of them fit in its window.
    void put(std::uint64_t row, std::uint64_t col, std::string text, std::size_t kept_rows) {
        min_row = std::min(min_row, row);
        max_row = std::max(max_row, row);
        min_col = std::min(min_col, col);
        max_col = std::max(max_col, col);
        cells[row][col] = std::move(text);
        // Rows far below the first ones are never shown; only their extent matters.
        if (cells.size() > kept_rows + 1) cells.erase(std::prev(cells.end()));
    }

    // Counts from min_row and min_col, so blank margins above and to the left vanish while gaps
    // inside the range become blank cells. With cells in rows 4 to 13 and kept_rows 3, total_rows
    // is 10 and the rows returned are 4, 5 and 6.
    WorkbookSheet dense(std::size_t kept_rows) const {
        WorkbookSheet sheet;
        sheet.name = name;
        if (min_row > max_row) return sheet;
        sheet.total_rows = max_row - min_row + 1;
        // A stray cell far to the right must not make every kept row thousands of cells wide.
        sheet.columns = static_cast<std::size_t>(std::min<std::uint64_t>(max_col - min_col + 1, max_sheet_columns));
        auto rows = std::min<std::uint64_t>(sheet.total_rows, kept_rows);
        for (std::uint64_t r = 0; r < rows; ++r) {
            std::vector<std::string> row(sheet.columns);
            if (auto it = cells.find(min_row + r); it != cells.end())
                for (const auto& [col, text] : it->second)
                    if (col - min_col < sheet.columns) row[static_cast<std::size_t>(col - min_col)] = text;
            sheet.rows.push_back(std::move(row));
        }
        return sheet;
    }
};

// ---- xlsx ------------------------------------------------------------------------------------------------------

// A text element holding only white space (a run of one preserved space between two formatted words) is content:
// pugixml drops such text unless told to keep it.
bool load_xml(pugi::xml_document& document, const std::string& text) {
    return static_cast<bool>(document.load_buffer(text.data(), text.size(),
                                                  pugi::parse_default | pugi::parse_ws_pcdata_single,
                                                  pugi::encoding_utf8));
}

std::string local(const char* name) {
    std::string_view n(name);
    auto colon = n.find(':');
    return std::string(colon == std::string_view::npos ? n : n.substr(colon + 1));
}

// Children by local name, whatever prefix the package binds the spreadsheet namespace to.
template <class F>
void each_child(pugi::xml_node node, std::string_view name, F&& f) {
    for (auto child : node.children())
        if (child.type() == pugi::node_element && local(child.name()) == name) f(child);
}

// Gives a null node when nothing matches. pugixml treats a null node as having no children,
// attributes or text, so callers chain these calls without testing each step.
pugi::xml_node first_child(pugi::xml_node node, std::string_view name) {
    for (auto child : node.children())
        if (child.type() == pugi::node_element && local(child.name()) == name) return child;
    return {};
}

// The text of a shared string or inline string: its runs' t elements joined.
std::string string_item_text(pugi::xml_node item) {
    // Looks at direct children only: t for plain text, r for a formatted run. Phonetic readings
    // sit under rPh, so their t elements stay out of the text.
    std::string out;
    for (auto node : item.children()) {
        auto name = local(node.name());
        if (name == "t") out += node.text().get();
        else if (name == "r") out += first_child(node, "t").text().get();
    }
    return out;
}

bool is_date_format(std::uint32_t id, const std::map<std::uint32_t, std::string>& custom) {
    auto it = custom.find(id);
    return workbook_parts::is_date_format(id, it == custom.end() ? std::string_view() : std::string_view(it->second));
}

// The position in the result is the position in cellXfs, the number a cell's s attribute carries.
// A styles part that is absent, unreadable or malformed gives an empty list, so dates then show as
// plain numbers and the workbook is still read.
std::vector<bool> date_styles(OfficePackage& package) {
    std::vector<bool> dates;
    auto text = package.read_text("xl/styles.xml");
    if (!text || !*text) return dates;
    pugi::xml_document document;
    if (!load_xml(document, **text)) return dates;
    auto root = document.document_element();
    std::map<std::uint32_t, std::string> custom;
    each_child(first_child(root, "numFmts"), "numFmt", [&](pugi::xml_node format) {
        custom[format.attribute("numFmtId").as_uint()] = format.attribute("formatCode").as_string();
    });
    each_child(first_child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
        dates.push_back(is_date_format(xf.attribute("numFmtId").as_uint(), custom));
    });
    return dates;
}

// "B12" → column 1, row 11 (0-based); false when malformed.
bool parse_reference(std::string_view ref, std::uint64_t& row, std::uint64_t& col) {
    // Letters are base-26 digits valued 1 to 26: "AB12" gives 1 * 26 + 2 = 28, so column 27 and
    // row 11 counted from 0. A fifth letter is left for from_chars, which rejects it.
    std::size_t i = 0;
    std::uint64_t column = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 4) column = column * 26 + (ref[i++] - 'A' + 1);
    if (column == 0 || i == ref.size()) return false;
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(ref.data() + i, ref.data() + ref.size(), number);
    if (error != std::errc() || end != ref.data() + ref.size() || number == 0) return false;
    // Written only on success, so the caller's values survive a malformed reference;
    // read_xlsx_sheet relies on that for its implied positions.
    row = number - 1;
    col = column - 1;
    return true;
}

// "#DIV/0!" becomes "#ERROR:Div0"; a code outside the table, or an empty one, becomes
// "#ERROR:Value".
std::string error_cell(std::string_view code) {
    static const std::map<std::string_view, std::string_view> kinds = {
        {"#DIV/0!", "Div0"}, {"#N/A", "NA"},     {"#NAME?", "Name"},   {"#NULL!", "Null"},
        {"#NUM!", "Num"},    {"#REF!", "Ref"},   {"#VALUE!", "Value"}, {"#GETTING_DATA", "GettingData"}};
    auto it = kinds.find(code);
    return "#ERROR:" + std::string(it == kinds.end() ? std::string_view("Value") : it->second);
}

// The whole text has to be a number: "12abc", a leading space or an empty text gives nullopt.
// from_chars ignores the locale, so the decimal mark is a point everywhere.
std::optional<double> parse_double(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Malformed XML leaves the sheet without cells. The budget is shared by the workbook's sheets and
// is spent on blank cells too; once it reaches zero this sheet keeps what it has and later sheets
// stay empty.
void read_xlsx_sheet(const std::string& xml, const std::vector<std::string>& shared, const std::vector<bool>& dates,
                     std::size_t kept_rows, std::uint64_t& cell_budget, SparseSheet& sheet) {
    pugi::xml_document document;
    if (!load_xml(document, xml)) return;
    auto data = first_child(document.document_element(), "sheetData");
    std::uint64_t next_row = 0;
    for (auto row : data.children()) {
        if (local(row.name()) != "row") continue;
        // The r attributes of rows and cells are optional; an element without one takes the place
        // after its predecessor.
        std::uint64_t row_index = row.attribute("r") ? row.attribute("r").as_ullong() - 1 : next_row;
        next_row = row_index + 1;
        std::uint64_t next_col = 0;
        for (auto cell : row.children()) {
            if (local(cell.name()) != "c") continue;
            if (cell_budget == 0) return;
            --cell_budget;
            std::uint64_t r = row_index, c = next_col;
            if (auto ref = cell.attribute("r")) parse_reference(ref.as_string(), r, c);
            next_col = c + 1;
            std::string_view type = cell.attribute("t").as_string();
            auto value = first_child(cell, "v");
            std::string text;
            if (type == "s") {
                // A cell with no value reads as UINT64_MAX, which fails the bound check just as an
                // index past the table does; the cell is then left out.
                auto index = value.text().as_ullong(UINT64_MAX);
                if (index < shared.size()) text = escape_cell(shared[index]);
            } else if (type == "inlineStr") {
                text = escape_cell(string_item_text(first_child(cell, "is")));
            } else if (type == "str") {
                text = escape_cell(value.text().get());
            } else if (type == "b") {
                if (!value) continue;
                text = std::string_view(value.text().get()) == "1" ? "Sí" : "No";
            } else if (type == "e") {
                text = error_cell(value.text().get());
            } else if (type == "d") {
                text = escape_cell(value.text().get());
            } else {
                // A cell that carries only formatting has no v element; skipping it keeps it from
                // widening the used range.
                if (!value) continue;
                auto number = parse_double(value.text().get());
                if (!number) continue;
                // A missing s attribute reads as style 0, and a style past the end of the table
                // counts as not a date.
                auto style = cell.attribute("s").as_uint();
                text = style < dates.size() && dates[style] ? serial_date_text(*number) : number_cell_text(*number);
            }
            if (text.empty()) continue;
            sheet.put(r, c, std::move(text), kept_rows);
        }
    }
}

// ---- xlsb ------------------------------------------------------------------------------------------------------

std::string typed_cell_text(const CellValue& value) {
    // At most one branch applies, since get_if is null unless that kind is held. Kinds without a
    // branch, such as CellEmpty, give an empty text that callers skip.
    if (auto* text = std::get_if<std::string>(&value)) return escape_cell(*text);
    if (auto* number = std::get_if<double>(&value)) return number_cell_text(*number);
    if (auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
    if (auto* flag = std::get_if<bool>(&value)) return *flag ? "Sí" : "No";
    if (auto* error = std::get_if<CellError>(&value)) return error_cell(error->code);
    if (auto* date = std::get_if<CellDateSerial>(&value)) return serial_date_text(date->serial);
    return {};
}

// Asks for every sheet with SIZE_MAX. A sheet that could not be read keeps its name and its place,
// with no rows.
core::Result<std::vector<WorkbookSheet>> read_xlsb(OfficePackage& package, std::size_t kept_rows,
                                                   const ExtractionLimits& limits) {
    auto workbook = TRY(read_xlsb_workbook(package, SIZE_MAX, limits));
    std::vector<WorkbookSheet> sheets;
    for (std::size_t s = 0; s < workbook.sheet_names.size(); ++s) {
        SparseSheet sheet;
        sheet.name = workbook.sheet_names[s];
        if (s < workbook.sheets.size() && workbook.sheets[s].readable)
            for (const auto& cell : workbook.sheets[s].cells)
                if (auto text = typed_cell_text(cell.value); !text.empty())
                    sheet.put(cell.row, cell.col, std::move(text), kept_rows);
        sheets.push_back(sheet.dense(kept_rows));
    }
    return sheets;
}

core::Result<std::vector<WorkbookSheet>> read_xlsx(const std::filesystem::path& path, std::size_t kept_rows,
                                                   const ExtractionLimits& limits) {
    auto package = TRY(OfficePackage::open(path, limits));
    // The XML part is looked for first, so a package that has it is not tried as binary.
    if (!package.has_entry("xl/workbook.xml") && is_xlsb_package(package)) return read_xlsb(package, kept_rows, limits);
    auto workbook_text = TRY(package.read_text("xl/workbook.xml"));
    if (!workbook_text)
        return core::fail(make_error(ExtractError::Package, "Cannot detect file format", "no xl/workbook.xml"));
    pugi::xml_document workbook;
    if (!load_xml(workbook, *workbook_text)) return core::fail(damaged_workbook("xl/workbook.xml: malformed XML"));

    // A damaged part costs what it held (its sheet reads as empty); an entry past a size limit makes the workbook too
    // large to read, never a workbook without data.
    std::map<std::string, std::string> targets;
    if (auto rels = TRY(read_optional_part(package, "xl/_rels/workbook.xml.rels"))) {
        pugi::xml_document document;
        if (load_xml(document, *rels))
            each_child(document.document_element(), "Relationship", [&](pugi::xml_node rel) {
                targets[rel.attribute("Id").as_string()] = resolve_part("xl", rel.attribute("Target").as_string());
            });
    }
    // An item is added even when its text is empty, because cells address this list by position.
    std::vector<std::string> shared;
    if (auto strings = TRY(read_optional_part(package, "xl/sharedStrings.xml"))) {
        pugi::xml_document document;
        if (load_xml(document, *strings))
            each_child(document.document_element(), "si",
                       [&](pugi::xml_node item) { shared.push_back(string_item_text(item)); });
    }
    auto dates = date_styles(package);
    std::uint64_t cell_budget = limits.max_spreadsheet_cells;

    std::vector<std::pair<std::string, std::string>> listed;  // name, part
    each_child(first_child(workbook.document_element(), "sheets"), "sheet", [&](pugi::xml_node node) {
        std::string id;
        // Matching on the local name finds "r:id" under any prefix, while "sheetId" does not
        // match.
        for (auto attribute : node.attributes())
            if (local(attribute.name()) == "id") id = attribute.value();
        auto target = targets.find(id);
        // An id with no relationship gives an empty part name, so the sheet is still listed,
        // without rows.
        listed.emplace_back(core::repair_utf8(node.attribute("name").as_string()),
                            target == targets.end() ? std::string() : target->second);
    });
    std::vector<WorkbookSheet> sheets;
    for (const auto& [name, part] : listed) {
        SparseSheet sheet;
        sheet.name = name;
        if (!part.empty())
            if (auto xml = TRY(read_optional_part(package, part)))
                read_xlsx_sheet(*xml, shared, dates, kept_rows, cell_budget, sheet);
        sheets.push_back(sheet.dense(kept_rows));
    }
    return sheets;
}

// ---- xls -------------------------------------------------------------------------------------------------------

core::Result<std::vector<WorkbookSheet>> read_xls(const std::filesystem::path& path, std::size_t kept_rows,
                                                  const ExtractionLimits& limits) {
    // The reader decodes the cells of all sheets first; kept_rows limits only the text kept here.
    auto workbook = TRY(read_xls_workbook(path, SIZE_MAX, limits));
    std::vector<WorkbookSheet> sheets;
    for (std::size_t s = 0; s < workbook.sheet_names.size(); ++s) {
        SparseSheet sheet;
        sheet.name = workbook.sheet_names[s];
        if (s < workbook.sheets.size() && workbook.sheets[s].readable)
            for (const auto& cell : workbook.sheets[s].cells)
                if (auto text = typed_cell_text(cell.value); !text.empty())
                    sheet.put(cell.row, cell.col, std::move(text), kept_rows);
        sheets.push_back(sheet.dense(kept_rows));
    }
    return sheets;
}

}  // namespace

namespace workbook_parts {
// A built-in id is settled before the code is looked at. For other ids, "yyyy-mm-dd" is a date at
// its first letter, while "[Red]0.00" and 0 "days" run to the end and are not, because their
// letters sit inside brackets or quotes.
bool is_date_format(std::uint32_t id, std::string_view code) {
    // The built-in date and time formats (14-22, 45-47; 27-36 and 50-58 in East Asian locales).
    if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58))
        return true;
    // A custom format is a date when it holds date or time letters outside quotes, brackets and escapes
    // ("[Red]", "[$-409]" and "\d" are not dates; "[h]:mm" elapsed time is a number, not a date).
    bool quoted = false, bracket = false, escaped = false;
    for (char c : code) {
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (bracket) {
            if (c == ']') bracket = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[') {
            bracket = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            escaped = true;  // the next character is shown as it is (or is padding)
        } else if (c == ';') {
            break;  // the first section decides
        } else if (c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 's') {
            return true;
        }
    }
    return false;
}
std::string shared_string_text(pugi::xml_node item) { return string_item_text(item); }
std::vector<bool> date_style_flags(OfficePackage& package) { return date_styles(package); }
bool cell_reference(std::string_view ref, std::uint64_t& row, std::uint64_t& col) {
    return parse_reference(ref, row, col);
}

// Bit 1 selects the integer form and bit 0 the division by 100. For 49383, which is 12345 * 4 + 3,
// both are set: the shift gives 12345 and the result is 123.45.
double rk_number(std::uint32_t rk) {
    double value = 0;
    if (rk & 0x2) {
        // The shift is made on a signed value so that negative integers keep their sign.
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        // The 30 kept bits go back to the top of the double and the lower 34 are zero: 0x3FF00000
        // gives 1.0.
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return rk & 0x1 ? value / 100 : value;
}

// These texts are the keys error_cell looks up, so a changed spelling here would turn that error
// into "#ERROR:Value".
std::string error_code_text(std::uint8_t code) {
    switch (code) {
        case 0x00: return "#NULL!";
        case 0x07: return "#DIV/0!";
        case 0x17: return "#REF!";
        case 0x1D: return "#NAME?";
        case 0x24: return "#NUM!";
        case 0x2A: return "#N/A";
        case 0x2B: return "#GETTING_DATA";
        default: return "#VALUE!";
    }
}
}  // namespace workbook_parts

std::string number_cell_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Below 1e18 a whole value fits in 64 bits; converting a double beyond the integer's range is
    // undefined, so larger ones are formatted as doubles. 3.0 gives "3" and 2.5 gives "2.50".
    if (value == std::trunc(value) && std::fabs(value) < 1e18) return fmt::format("{}", static_cast<std::int64_t>(value));
    if (value == std::trunc(value)) return fmt::format("{:.0f}", value);
    return fmt::format("{:.2f}", value);  // fmt formats independently of the locale
}

std::string serial_date_text(double serial) {
    // Serial 2958465 is 9999-12-31; anything above it, negative or not finite is written as a
    // plain number.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958465) return number_cell_text(serial);
    auto days = static_cast<std::int64_t>(std::floor(serial));
    // Rounding to the nearest second can reach a full day: 45356.999999 is 86399.91 seconds,
    // rounded to 86400, so it becomes midnight of the next day, 2024-03-06.
    auto seconds = static_cast<std::int64_t>(std::llround((serial - static_cast<double>(days)) * 86400.0));
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    // A serial below 1 is a time of day without a date (the format's day 0 does not exist).
    if (days == 0) return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
    // Serial 1 is 1900-01-01; serials from 61 on count the 1900-02-29 that the format pretends existed.
    std::int64_t z = days - (days >= 61 ? 25569 : 25568) + 719468;  // days since 1970-01-01, then civil shift
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years (146097
    // days). Serial 45356 gives z = 739255, era 5, doe 8770, yoe 24 and doy 4; then mp is 0, d is
    // 5 and m is 3, so the date is 2024-03-05.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<std::uint64_t>(z - era * 146097);
    auto yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    auto doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    auto mp = (5 * doy + 2) / 153;
    auto d = doy - (153 * mp + 2) / 5 + 1;
    // mp 0 is March, so 10 and 11 are January and February, which belong to the next calendar
    // year.
    auto m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    auto date = fmt::format("{:04}-{:02}-{:02}", y, m, d);
    if (seconds == 0) return date;
    return fmt::format("{} {:02}:{:02}:{:02}", date, seconds / 3600, seconds / 60 % 60, seconds % 60);
}

core::Result<std::vector<WorkbookSheet>> read_workbook(const std::filesystem::path& path, std::size_t kept_rows,
                                                       const ExtractionLimits& limits) {
    // Stays empty when the file cannot be opened and short when the file is; the signature test
    // then fails and read_xlsx opens the path itself.
    std::string head;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char bytes[8] = {};
        auto n = std::fread(bytes, 1, sizeof bytes, file);
        head.assign(bytes, n);
        std::fclose(file);
    }
    // An old binary workbook is a compound document, whatever its extension says.
    if (head.starts_with("\xD0\xCF\x11\xE0")) return read_xls(path, kept_rows, limits);
    return read_xlsx(path, kept_rows, limits);
}

}  // namespace lumora::extract
