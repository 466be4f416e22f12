/*
 * Reads a spreadsheet file into sheet names plus one optional range of typed cell values per sheet
 * read. read_typed_workbook picks a format reader by file extension, or tries the readers in turn
 * when the extension is unknown. Each reader feeds the cells it finds into a TypedSparseCells,
 * which is then turned into a dense rectangle. One cell budget is shared by all the sheets of a
 * workbook, so an early large sheet leaves less for later ones. A sheet that can't be read or
 * exceeds a limit becomes an empty optional instead of failing the workbook, which keeps ranges[i]
 * matched to sheet_names[i].
 */
#include "extract/typed_workbook.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <map>

#include "core/text/utf8.h"
#include "extract/extract_error.h"
#include "extract/office_package.h"
#include "extract/workbook_parts.h"
#include "extract/xls_reader.h"
#include "extract/xlsb_reader.h"

namespace lumora::extract {

namespace {

// Keeps a text element that holds only white space (a preserved space run between two formatted words).
constexpr unsigned keep_space_text = pugi::parse_default | pugi::parse_ws_pcdata_single;

// Cells by position; the used rectangle is materialised only for the sheets shown.
struct TypedSparseCells {
    // Keyed by zero-based row, then column. Only non-empty values are stored, so a far-off cell
    // costs one entry, not the area before it.
    std::map<std::pair<std::uint64_t, std::uint64_t>, CellValue> cells;
    // Set once a value was refused. From then on range() gives no result, because the cells held
    // are only part of the sheet.
    bool overflow = false;

    // Empty values return before the budget test, so a sheet of blanks neither spends budget nor
    // overflows, even when earlier sheets used it all. Writing a position twice keeps the later
    // value but spends two units. The budget belongs to the caller and carries over between
    // sheets.
    void put(std::uint64_t row, std::uint64_t col, CellValue value, std::uint64_t& budget) {
        if (std::holds_alternative<CellEmpty>(value)) return;
        if (budget == 0) {
            overflow = true;
            return;
        }
        --budget;
        cells[{row, col}] = std::move(value);
    }

    // Gives the smallest rectangle that holds every stored cell. Cells at (2,1) and (4,3) give 3
    // rows by 3 columns, with (2,1) landing at [0][0], so the sheet's leading blank rows and
    // columns are dropped. A sheet without cells yields a range with no rows, which differs from
    // the nullopt of a sheet that was too large.
    std::optional<SheetRange> range(std::uint64_t max_cells) const {
        if (overflow) return std::nullopt;
        SheetRange out;
        if (cells.empty()) return out;
        std::uint64_t r0 = UINT64_MAX, r1 = 0, c0 = UINT64_MAX, c1 = 0;
        for (const auto& [at, value] : cells) {
            r0 = std::min(r0, at.first);
            r1 = std::max(r1, at.first);
            c0 = std::min(c0, at.second);
            c1 = std::max(c1, at.second);
        }
        const std::uint64_t rows = r1 - r0 + 1, cols = c1 - c0 + 1;
        // The area is checked separately from the cell budget: two cells in opposite corners spend
        // only two units, yet their rectangle could be huge. The check must come before the
        // allocation below.
        if (rows * cols > max_cells) return std::nullopt;
        out.rows.assign(rows, std::vector<CellValue>(cols, CellEmpty{}));
        for (const auto& [at, value] : cells) out.rows[at.first - r0][at.second - c0] = value;
        return out;
    }
};

// Drops the namespace prefix, so "x:row" and "row" both give "row". Documents may bind any prefix
// to a namespace, so elements are matched by this local name.
std::string typed_local_name(const char* name) {
    std::string_view n(name);
    const auto colon = n.find(':');
    return std::string(colon == std::string_view::npos ? n : n.substr(colon + 1));
}

// Calls f for the direct children with that local name, in document order. Callers rely on the
// order for sheet positions, shared string indexes and implied row numbers.
template <class F>
void typed_children(pugi::xml_node node, std::string_view name, F&& f) {
    for (auto child : node.children())
        if (typed_local_name(child.name()) == name) f(child);
}

// The first match, or a null node. pugixml accepts calls on a null node and treats it as having no
// children and no text, so lookups can be chained without a test at each level.
pugi::xml_node typed_child(pugi::xml_node node, std::string_view name) {
    for (auto c : node.children())
        if (typed_local_name(c.name()) == name) return c;
    return {};
}

// The whole text must be a number: "12.5" parses, while "12abc", an empty text and a value out of
// range for a double give nullopt. from_chars ignores the locale, so the decimal separator is
// always a point.
std::optional<double> typed_to_double(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

core::Error typed_not_a_workbook(std::string reason) { return damaged_workbook(std::move(reason)); }

// ---- Office Open XML ----

core::Result<TypedWorkbook> read_typed_ooxml(const std::filesystem::path& path, std::size_t max_sheets,
                                       const ExtractionLimits& limits) {
    auto package = TRY(OfficePackage::open(path, limits));
    auto workbook_text = TRY(package.read_text("xl/workbook.xml"));
    if (!workbook_text) return core::fail(typed_not_a_workbook("no xl/workbook.xml"));
    pugi::xml_document workbook;
    if (!workbook.load_buffer(workbook_text->data(), workbook_text->size()))
        return core::fail(typed_not_a_workbook("malformed xl/workbook.xml"));
    // Maps a relationship id to the part it names. The sheet elements carry only the id, so this
    // must be filled before they are read.
    std::map<std::string, std::string> targets;
    // As for the text reader: a damaged entry costs what it held, an entry past a size limit makes the workbook too large.
    if (auto rels = TRY(read_optional_part(package, "xl/_rels/workbook.xml.rels"))) {
        pugi::xml_document document;
        if (document.load_buffer(rels->data(), rels->size()))
            typed_children(document.document_element(), "Relationship", [&](pugi::xml_node rel) {
                targets[rel.attribute("Id").as_string()] = resolve_part("xl", rel.attribute("Target").as_string());
            });
    }
    // Cells refer to these strings by position, so every item adds one entry, even when its text
    // is empty. Skipping one would shift all later strings.
    std::vector<std::string> shared;
    if (auto strings = TRY(read_optional_part(package, "xl/sharedStrings.xml"))) {
        pugi::xml_document document;
        if (document.load_buffer(strings->data(), strings->size(), keep_space_text))
            typed_children(document.document_element(), "si",
                     [&](pugi::xml_node item) { shared.push_back(workbook_parts::shared_string_text(item)); });
    }
    // Indexed by a cell's style number; a set flag means that the style shows its number as a
    // date.
    const auto dates = workbook_parts::date_style_flags(package);
    std::uint64_t budget = limits.max_spreadsheet_cells;
    TypedWorkbook out;
    std::vector<std::string> sheet_targets;
    // Every sheet is listed here, including those past max_sheets, so sheet_names can be longer
    // than ranges. sheet_targets grows in step with sheet_names, with an empty entry where the id
    // has no relationship.
    typed_children(typed_child(workbook.document_element(), "sheets"), "sheet", [&](pugi::xml_node node) {
        out.sheet_names.push_back(core::repair_utf8(node.attribute("name").as_string()));
        std::string id;
        // The attribute is normally prefixed, as in "r:id", so it is found by local name.
        // "sheetId" is a different local name and doesn't match.
        for (auto attribute : node.attributes())
            if (typed_local_name(attribute.name()) == "id") id = attribute.value();
        auto target = targets.find(id);
        sheet_targets.push_back(target == targets.end() ? std::string() : target->second);
    });
    for (std::size_t s = 0; s < std::min(max_sheets, sheet_targets.size()); ++s) {
        auto xml = sheet_targets[s].empty() ? std::optional<std::string>()
                                            : TRY(read_optional_part(package, sheet_targets[s]));
        pugi::xml_document document;
        if (!xml || !document.load_buffer(xml->data(), xml->size(), keep_space_text)) {
            // The placeholder keeps later ranges at the index of their own sheet name.
            out.ranges.emplace_back(std::nullopt);
            continue;
        }
        TypedSparseCells sheet;
        std::uint64_t next_row = 0;
        typed_children(typed_child(document.document_element(), "sheetData"), "row", [&](pugi::xml_node row_node) {
            // The file counts rows from 1: r="5" becomes row 4 and makes 5 the next expected row.
            // A row without the attribute follows directly on the one before.
            std::uint64_t row = row_node.attribute("r") ? row_node.attribute("r").as_ullong() - 1 : next_row;
            next_row = row + 1;
            std::uint64_t next_col = 0;
            typed_children(row_node, "c", [&](pugi::xml_node cell) {
                // Starts from the expected position, which stands when the cell has no reference.
                // A cell after column 3 without one therefore goes to column 4.
                std::uint64_t r = row, col = next_col;
                if (auto ref = cell.attribute("r")) workbook_parts::cell_reference(ref.as_string(), r, col);
                next_col = col + 1;
                const std::string type = cell.attribute("t").as_string();
                const std::string v = typed_child(cell, "v").text().as_string();
                CellValue value = CellEmpty{};
                if (type == "s") {
                    const auto index = static_cast<std::size_t>(typed_child(cell, "v").text().as_ullong());
                    // An index past the end of the table leaves the cell empty.
                    if (index < shared.size()) value = shared[index];
                } else if (type == "inlineStr") {
                    value = workbook_parts::shared_string_text(typed_child(cell, "is"));
                } else if (type == "str") {
                    value = core::repair_utf8(v);
                } else if (type == "b") {
                    value = v == "1";
                } else if (type == "e") {
                    value = CellError{v};
                } else if (type == "d") {
                    value = CellIsoDateTime{v};
                } else if (!v.empty()) {
                    // Reached for a cell with no type or with one not handled above. Text that
                    // isn't entirely a number leaves the cell empty.
                    if (auto number = typed_to_double(v)) {
                        const auto style = cell.attribute("s").as_uint();
                        // A date is stored as a plain number and only the style tells them apart.
                        // A missing style attribute reads as 0, so style 0 decides. A style beyond
                        // the table counts as an ordinary number.
                        if (style < dates.size() && dates[style]) value = CellDateSerial{*number};
                        else value = *number;
                    }
                }
                sheet.put(r, col, std::move(value), budget);
            });
        });
        out.ranges.push_back(sheet.range(limits.max_spreadsheet_cells));
    }
    return out;
}

// ---- binary workbook ----

core::Result<TypedWorkbook> read_typed_xlsb(const std::filesystem::path& path, std::size_t max_sheets,
                                            const ExtractionLimits& limits) {
    auto package = TRY(OfficePackage::open(path, limits));
    auto workbook = TRY(read_xlsb_workbook(package, max_sheets, limits));
    TypedWorkbook out;
    out.sheet_names = std::move(workbook.sheet_names);
    std::uint64_t budget = limits.max_spreadsheet_cells;
    for (auto& sheet : workbook.sheets) {
        if (!sheet.readable) {
            out.ranges.emplace_back(std::nullopt);
            continue;
        }
        TypedSparseCells cells;
        // Carries over the reader's own overflow mark, so a sheet it cut short gives no range even
        // when the cells it did deliver fit the budget.
        cells.overflow = sheet.overflow;
        for (auto& cell : sheet.cells) cells.put(cell.row, cell.col, std::move(cell.value), budget);
        out.ranges.push_back(cells.range(limits.max_spreadsheet_cells));
    }
    return out;
}

// ---- OpenDocument ----

core::Result<TypedWorkbook> read_typed_ods(const std::filesystem::path& path, std::size_t max_sheets,
                                     const ExtractionLimits& limits) {
    auto package = TRY(OfficePackage::open(path, limits));
    auto content = TRY(package.read_text("content.xml"));
    if (!content) return core::fail(typed_not_a_workbook("no content.xml"));
    pugi::xml_document document;
    if (!document.load_buffer(content->data(), content->size()))
        return core::fail(typed_not_a_workbook("malformed content.xml"));
    // A missing body gives a null node, whose lookup is null too, so the one test below covers
    // both levels.
    const auto spreadsheet = typed_child(typed_child(document.document_element(), "body"), "spreadsheet");
    if (!spreadsheet) return core::fail(typed_not_a_workbook("not a spreadsheet"));
    std::uint64_t budget = limits.max_spreadsheet_cells;
    TypedWorkbook out;
    typed_children(spreadsheet, "table", [&](pugi::xml_node table) {
        out.sheet_names.push_back(core::repair_utf8(table.attribute("table:name").as_string()));
        // The name is recorded before this return, so all sheets are named while only the first
        // max_sheets are read.
        if (out.ranges.size() >= max_sheets) return;
        TypedSparseCells sheet;
        std::uint64_t row = 0;
        // Cells here carry no coordinates: a position is the sum of the repeat counts before it.
        // An empty cell repeated 3 times followed by a value puts that value in column 3. Repeat
        // counts of 0 are raised to 1, so each element takes up at least one place.
        const auto read_row = [&](pugi::xml_node row_node) {
            const std::uint64_t repeat = std::max<std::uint64_t>(1, row_node.attribute("table:number-rows-repeated").as_ullong(1));
            std::uint64_t col = 0;
            // The row's cells are gathered first because a repeated row replays the same list at
            // each of its row numbers.
            std::vector<std::pair<std::uint64_t, CellValue>> cells;
            for (auto cell : row_node.children()) {
                const std::string name = typed_local_name(cell.name());
                // A cell covered by a merged neighbour still takes up its column, so it must
                // advance col like any other.
                if (name != "table-cell" && name != "covered-table-cell") continue;
                const std::uint64_t span =
                    std::max<std::uint64_t>(1, cell.attribute("table:number-columns-repeated").as_ullong(1));
                const std::string type = cell.attribute("office:value-type").as_string();
                CellValue value = CellEmpty{};
                if (type == "float" || type == "percentage" || type == "currency") {
                    if (auto n = typed_to_double(cell.attribute("office:value").as_string())) value = *n;
                } else if (type == "boolean") {
                    value = std::string_view(cell.attribute("office:boolean-value").as_string()) == "true";
                } else if (type == "date") {
                    value = CellIsoDateTime{cell.attribute("office:date-value").as_string()};
                } else if (type == "time") {
                    value = CellIsoDuration{cell.attribute("office:time-value").as_string()};
                } else if (type == "string") {
                    std::string text;
                    typed_children(cell, "p", [&](pugi::xml_node p) {
                        // The separator is added only once there is text, so leading empty
                        // paragraphs leave no blank line.
                        if (!text.empty()) text += "\n";
                        for (auto t : p.select_nodes(".//text()")) text += t.node().value();
                    });
                    value = core::repair_utf8(text);
                }
                // One copy more than the budget allows is kept on purpose, so that put() refuses
                // it and marks the overflow. With a budget of 3 and a span of 1000, four copies
                // are made: three are stored and the fourth sets the flag. Stopping at exactly 3
                // would pass off a cut sheet as complete.
                if (!std::holds_alternative<CellEmpty>(value)) {
                    // A repeated value cell is bounded by the cell budget, one entry per copy.
                    for (std::uint64_t k = 0; k < span && k < budget + 1; ++k) cells.emplace_back(col + k, value);
                }
                // Advances by the full span, whether or not the cell held a value.
                col += span;
            }
            // Trailing repeated empty rows (a sheet's filler) hold no cells and cost nothing.
            for (std::uint64_t k = 0; k < repeat && !cells.empty(); ++k) {
                for (const auto& [c, v] : cells) sheet.put(row + k, c, v, budget);
                // Once a cell was refused the sheet has no range, so replaying the remaining
                // repeats, possibly very many, would be wasted work.
                if (sheet.overflow) break;
            }
            row += repeat;
        };
        for (auto node : table.children()) {
            const std::string name = typed_local_name(node.name());
            // Rows may stand directly in the table or inside a wrapper element. Both go through
            // the same read_row, whose row counter runs on across them, so document order fixes
            // the row numbers.
            if (name == "table-row") read_row(node);
            else if (name == "table-header-rows" || name == "table-rows" || name == "table-row-group")
                typed_children(node, "table-row", read_row);
        }
        out.ranges.push_back(sheet.range(limits.max_spreadsheet_cells));
    });
    return out;
}

// ---- legacy binary ----

core::Result<TypedWorkbook> read_typed_xls(const std::filesystem::path& path, std::size_t max_sheets,
                                     const ExtractionLimits& limits) {
    auto workbook = TRY(read_xls_workbook(path, max_sheets, limits));
    TypedWorkbook out;
    out.sheet_names = std::move(workbook.sheet_names);
    std::uint64_t budget = limits.max_spreadsheet_cells;
    for (auto& sheet : workbook.sheets) {
        if (!sheet.readable) {
            out.ranges.emplace_back(std::nullopt);
            continue;
        }
        TypedSparseCells cells;
        // As in the xlsb reader, a sheet already cut short must not appear complete.
        cells.overflow = sheet.overflow;
        for (auto& cell : sheet.cells) cells.put(cell.row, cell.col, std::move(cell.value), budget);
        out.ranges.push_back(cells.range(limits.max_spreadsheet_cells));
    }
    return out;
}

}  // namespace

// A known extension commits to its reader, and that reader's error is returned as it is. Only
// other names lead to probing. The comparison is case-sensitive, so "Book.XLSX" is probed too and
// reaches the OOXML reader after the xls one fails.
core::Result<TypedWorkbook> read_typed_workbook(const std::filesystem::path& path, std::size_t max_sheets,
                                                const ExtractionLimits& limits) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".xls" has none and is probed, while
    // "a.b.ods" gives "ods".
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    if (extension == "xls" || extension == "xla") return read_typed_xls(path, max_sheets, limits);
    if (extension == "xlsx" || extension == "xlsm" || extension == "xlam") return read_typed_ooxml(path, max_sheets, limits);
    if (extension == "ods") return read_typed_ods(path, max_sheets, limits);
    if (extension == "xlsb") return read_typed_xlsb(path, max_sheets, limits);
    // The first reader that succeeds wins. The errors of failed attempts are dropped, so a file
    // that none of them accepts gets the general error at the end.
    if (auto xls = read_typed_xls(path, max_sheets, limits)) return xls;
    if (auto ooxml = read_typed_ooxml(path, max_sheets, limits)) return ooxml;
    if (auto ods = read_typed_ods(path, max_sheets, limits)) return ods;
    if (auto xlsb = read_typed_xlsb(path, max_sheets, limits)) return xlsb;
    return core::fail(make_error(ExtractError::Package, "Cannot detect file format"));
}

}  // namespace lumora::extract
