#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "config/extraction_methods.h"
#include "extract/extract_text.h"
#include "extract/extractors.h"
#include "extract/typed_workbook.h"
#include "extract_fixtures.h"
#include "support/temp_dir.h"

namespace lumora::extract {
namespace {

using testing_support::TempDir;
using namespace lumora::extract::testing;

// Binary workbook records written by hand: a type of one or two 7-bit bytes, a 7-bit varint size, the body.
std::string record(std::uint32_t type, const std::string& body = "") {
    std::string out;
    if (type < 0x80) {
        out += static_cast<char>(type);
    } else {
        out += static_cast<char>((type & 0x7F) | 0x80);
        out += static_cast<char>(type >> 7);
    }
    auto size = body.size();
    do {
        auto byte = static_cast<unsigned char>(size & 0x7F);
        size >>= 7;
        out += static_cast<char>(size ? byte | 0x80 : byte);
    } while (size);
    return out + body;
}
std::string u8(std::uint8_t v) { return std::string(1, static_cast<char>(v)); }
std::string u16(std::uint16_t v) { return u8(v & 0xFF) + u8(v >> 8); }
std::string u32(std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }
std::string f64(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    return u32(static_cast<std::uint32_t>(bits)) + u32(static_cast<std::uint32_t>(bits >> 32));
}
std::string wide(std::u16string_view text) {
    std::string out = u32(static_cast<std::uint32_t>(text.size()));
    for (char16_t c : text) out += u16(c);
    return out;
}
std::string cell(std::uint32_t col) { return u32(col) + u32(0); }
std::string row(std::uint32_t index) { return record(0x00, u32(index) + std::string(13, '\0')); }
std::string sheet_data(const std::string& records) {
    return record(0x81) + record(0x91) + records + record(0x92) + record(0x82);
}
std::string bundle(std::u16string_view id, std::u16string_view name) {
    return record(0x9C, u32(0) + u32(1) + wide(id) + wide(name));
}

const std::string rels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/sheet1.bin\"/>"
    "<Relationship Id=\"rId2\" Type=\"worksheet\" Target=\"/xl/worksheets/sheet2.bin\"/></Relationships>";

std::string first_sheet() {
    return sheet_data(row(0) + record(0x07, cell(0) + u32(0)) + record(0x06, cell(1) + wide(u"inline")) +  //
                      row(1) + record(0x02, cell(0) + u32(3u << 2 | 2)) + record(0x02, cell(1) + u32(314u << 2 | 3)) +
                      row(2) + record(0x05, cell(0) + f64(2.5)) + record(0x04, cell(1) + u8(1)) +  //
                      row(3) + record(0x03, cell(0) + u8(0x07)) +
                      record(0x08, cell(1) + wide(u"calc") + u16(0) + u32(0) + u32(0)) +  //
                      row(4) + record(0x09, cell(0) + f64(7) + u16(0)) + record(0x0B, cell(1) + u8(0x2A) + u16(0)) +
                      row(5) + record(0x07, cell(0) + u32(99)) + record(0x02, cell(1) + u32(0x40040000)));
}

Entries xlsb_entries(const std::string& sheet1, const std::string& sheet2) {
    return {{"xl/workbook.bin", record(0x83) + record(0x8F) + bundle(u"rId1", u"Datos") +
                                    bundle(u"rId2", u"A\u00f1o") + record(0x90) + record(0x84)},
            {"xl/_rels/workbook.bin.rels", rels},
            {"xl/sharedStrings.bin", record(0x9F, u32(1) + u32(1)) + record(0x13, u8(0) + wide(u"a|b")) + record(0xA0)},
            {"xl/worksheets/sheet1.bin", sheet1},
            {"xl/worksheets/sheet2.bin", sheet2}};
}

TEST(BinaryWorkbook, EveryCellKindInTextAndTypedReading) {
    TempDir dir;
    write_zip(dir / "book.xlsb",
              xlsb_entries(first_sheet(), sheet_data(row(2) + record(0x3E, cell(3) + u8(0) + wide(u"\u00f1and\u00fa")))));
    // Text extraction leaves the .xlsb extension to the unsupported-format fallback, as it does .xlsm and .ods;
    // a binary workbook saved under the .xlsx extension is still read.
    auto by_extension = extract_text(dir / "book.xlsb", 0);
    ASSERT_TRUE(by_extension) << by_extension.error().message();
    EXPECT_EQ(by_extension->method, extraction_method::unsupported_format);
    std::filesystem::copy_file(dir / "book.xlsb", dir / "book.xlsx");
    auto document = extract_text(dir / "book.xlsx", 0);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->method, extraction_method::spreadsheet);
    EXPECT_NE(document->content.find("**Hojas:** 2\n\n---\n\n## Hoja 1: Datos\n\n## Contenido de la Hoja de Cálculo\n\n"
                                     "| a\\|b | inline |\n| --- | --- |\n| 3 | 3.14 |\n| 2.50 | Sí |\n"
                                     "| #ERROR:Div0 | calc |\n| 7 | #ERROR:NA |\n|  | 2.50 |\n"),
              std::string::npos)
        << document->content;
    EXPECT_NE(document->content.find("## Hoja 2: Año\n\n## Contenido de la Hoja de Cálculo\n\n| ñandú |\n"),
              std::string::npos);

    auto typed = read_typed_workbook(dir / "book.xlsb", 10);
    ASSERT_TRUE(typed) << typed.error().message();
    EXPECT_EQ(typed->sheet_names, (std::vector<std::string>{"Datos", "Año"}));
    ASSERT_EQ(typed->ranges.size(), 2u);
    ASSERT_TRUE(typed->ranges[0]);
    const auto& rows = typed->ranges[0]->rows;
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0][0], CellValue{std::string("a|b")});
    EXPECT_EQ(rows[1][0], CellValue{3.0});
    EXPECT_EQ(rows[1][1], CellValue{3.14});
    EXPECT_EQ(rows[2][1], CellValue{true});
    EXPECT_EQ(rows[3][0], CellValue{CellError{"#DIV/0!"}});
    EXPECT_EQ(rows[3][1], CellValue{std::string("calc")});
    EXPECT_EQ(rows[4][1], CellValue{CellError{"#N/A"}});
    EXPECT_EQ(rows[5][0], CellValue{CellEmpty{}});  // shared-string index past the table
    EXPECT_EQ(rows[5][1], CellValue{2.5});
    ASSERT_TRUE(typed->ranges[1]);
    EXPECT_EQ(typed->ranges[1]->rows, (std::vector<std::vector<CellValue>>{{std::string("ñandú")}}));

    ExtractionLimits few;
    few.max_spreadsheet_cells = 3;
    auto capped = read_typed_workbook(dir / "book.xlsb", 10, few);
    ASSERT_TRUE(capped);
    EXPECT_FALSE(capped->ranges[0]);
}

std::string styled(std::uint32_t col, std::uint32_t style) { return u32(col) + u32(style); }

TEST(BinaryWorkbook, NumbersInDateFormatsAreDates) {
    TempDir dir;
    // Cell formats: 0 general, 1 built-in 14 (a date), 2 a custom day/month/year, 3 a custom number that merely
    // quotes a "d", 4 built-in 20 (a time).
    auto xf = [](std::uint16_t format) { return record(0x2F, u16(0) + u16(format) + std::string(12, '\0')); };
    std::string styles = record(0x296) + record(0x2C, u16(164) + wide(u"dd/mm/yyyy")) +
                         record(0x2C, u16(165) + wide(u"0.00 \"d\"")) + record(0x269, u32(5)) + xf(0) + xf(14) +
                         xf(164) + xf(165) + xf(20) + record(0x26A) + record(0x297);
    auto entries = xlsb_entries(
        sheet_data(row(0) + record(0x05, styled(0, 0) + f64(45292)) + record(0x05, styled(1, 1) + f64(45292)) +
                   record(0x02, styled(2, 2) + u32(45292u << 2 | 2)) + record(0x05, styled(3, 3) + f64(45292)) +
                   record(0x05, styled(4, 4) + f64(0.75))),
        sheet_data(""));
    entries.emplace_back("xl/styles.bin", styles);
    write_zip(dir / "dates.xlsb", entries);
    auto typed = read_typed_workbook(dir / "dates.xlsb", 1);
    ASSERT_TRUE(typed) << typed.error().message();
    ASSERT_TRUE(typed->ranges[0]);
    EXPECT_EQ(typed->ranges[0]->rows,
              (std::vector<std::vector<CellValue>>{{45292.0, CellDateSerial{45292}, CellDateSerial{45292}, 45292.0,
                                                    CellDateSerial{0.75}}}));
    std::filesystem::copy_file(dir / "dates.xlsb", dir / "dates.xlsx");
    auto document = extract_text(dir / "dates.xlsx", 0);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_NE(document->content.find("| 45292 | 2024-01-01 | 2024-01-01 | 45292 | 18:00:00 |"),
              std::string::npos)
        << document->content;
}

TEST(BinaryWorkbook, DamagedSheetsAndWorkbooks) {
    TempDir dir;
    // A sheet whose last record claims more bytes than are left is unreadable; the other sheet still reads.
    auto truncated = first_sheet();
    truncated += record(0x05, cell(0) + f64(1)).substr(0, 6);
    write_zip(dir / "sheet.xlsb", xlsb_entries(truncated, sheet_data(row(0) + record(0x04, cell(0) + u8(0)))));
    auto typed = read_typed_workbook(dir / "sheet.xlsb", 10);
    ASSERT_TRUE(typed) << typed.error().message();
    EXPECT_FALSE(typed->ranges[0]);
    ASSERT_TRUE(typed->ranges[1]);
    EXPECT_EQ(typed->ranges[1]->rows, (std::vector<std::vector<CellValue>>{{false}}));
    std::filesystem::copy_file(dir / "sheet.xlsb", dir / "sheet.xlsx");
    auto document = extract_text(dir / "sheet.xlsx", 0);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_NE(document->content.find("## Hoja 1: Datos\n\n## Contenido de la Hoja de Cálculo\n\n*Hoja vacía*"),
              std::string::npos);
    EXPECT_NE(document->content.find("| No |"), std::string::npos);

    const struct {
        const char* name;
        std::string workbook;
    } broken[] = {
        {"record past the end", record(0x83) + bundle(u"rId1", u"Datos").substr(0, 10)},
        {"oversized size field", u8(0x9C) + u8(0x01) + "\xFF\xFF\xFF\xFF\x7F"},
        {"sheet name longer than its record", record(0x9C, u32(0) + u32(1) + wide(u"rId1") + u32(1000) + "ab")},
        {"three-byte record type", "\x81\x81\x01\x00"},
    };
    for (const auto& c : broken) {
        auto entries = xlsb_entries(first_sheet(), "");
        entries[0].second = c.workbook;
        write_zip(dir / "bad.xlsb", entries);
        write_zip(dir / "bad.xlsx", entries);
        EXPECT_FALSE(read_typed_workbook(dir / "bad.xlsb", 10)) << c.name;
        EXPECT_FALSE(extract_text(dir / "bad.xlsx", 0)) << c.name;
    }
    auto entries = xlsb_entries(first_sheet(), "");
    entries[2].second = record(0x9F, u32(1) + u32(1)) + record(0x13, u8(0) + u32(500) + "x");
    write_zip(dir / "strings.xlsb", entries);
    auto strings = read_typed_workbook(dir / "strings.xlsb", 10);
    ASSERT_FALSE(strings);
    EXPECT_EQ(strings.error().message(), "El libro de Excel está dañado o no es válido");
    EXPECT_NE(strings.error().chain().find("xl/sharedStrings.bin"), std::string::npos);
}

// A sheet past the entry bound makes the binary workbook too large to read, in the text reading and the preview.
TEST(BinaryWorkbook, ASheetPastABoundIsTooLargeNotEmpty) {
    TempDir dir;
    std::string rows;
    for (std::uint32_t r = 0; rows.size() < (200u << 10); ++r) rows += row(r) + record(0x02, cell(0) + u32(r << 2 | 2));
    write_zip(dir / "big.xlsx", xlsb_entries(first_sheet(), sheet_data(rows)));
    ExtractionLimits limits;
    limits.max_entry_bytes = 64 << 10;
    const std::string too_large = "El archivo es demasiado grande para leerlo: su contenido descomprimido pasa del límite";
    auto text = extract_spreadsheet(dir / "big.xlsx", 0, limits);
    ASSERT_FALSE(text) << text->method;
    EXPECT_EQ(text.error().message(), too_large);
    std::filesystem::copy_file(dir / "big.xlsx", dir / "big.xlsb");
    auto typed = read_typed_workbook(dir / "big.xlsb", 10, limits);
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().message(), too_large);
}

}  // namespace
}  // namespace lumora::extract
