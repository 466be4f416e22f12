// The document and spreadsheet previews, the extraction diagnostics and the cell text rule, as the page calls them.
#include <zip.h>

#include "file_commands_fixture.h"
#include "core/text/utf8.h"
#include "files/cell_text.h"

namespace commands_test {
namespace {

using lumora::extract::CellValue;

// Builds real archives on disk so that the preview commands parse files through their normal path
// instead of mocks. workbook() assembles the XML parts of a spreadsheet and hands them to
// write_zip(), which stores them under files_dir; the OpenDocument case calls write_zip() directly
// with its own content.xml.
class FilePreviewCommandsTest : public FileCommandsFixture {
protected:
    // A zip archive of the given entries.
    std::filesystem::path write_zip(std::string_view name, const std::vector<std::pair<std::string, std::string>>& entries) {
        const auto path = files_dir / name;
        int error = 0;
        // ZIP_TRUNCATE discards an existing archive of the same name, so a reused name starts
        // empty.
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(archive, nullptr);
        for (const auto& [entry, text] : entries) {
            // The last argument, 0, leaves the buffer with the caller, and libzip reads it only
            // when zip_close() writes the archive. The loop must therefore bind by reference: a
            // per-iteration copy of the text would be gone by then. A successful zip_file_add()
            // takes over the source.
            zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
            EXPECT_GE(zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
        }
        EXPECT_EQ(zip_close(archive), 0);
        return path;
    }
    // An Office Open XML workbook with one sheet per (name, sheetData rows) pair.
    std::filesystem::path workbook(std::string_view name, const std::vector<std::pair<std::string, std::string>>& sheets) {
        std::string list, rels;
        std::vector<std::pair<std::string, std::string>> entries;
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            // Position i yields sheetId i+1, relationship rId i+1 and part sheet i+1, so the first
            // sheet is 1, rId1 and sheet1.xml. The three strings must keep agreeing or a sheet
            // loses its part. Names and rows go in unescaped, so callers must pass valid XML text.
            list += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rId{}"/>)", sheets[i].first, i + 1, i + 1);
            rels += fmt::format(R"(<Relationship Id="rId{}" Target="worksheets/sheet{}.xml"/>)", i + 1, i + 1);
            entries.emplace_back(fmt::format("xl/worksheets/sheet{}.xml", i + 1),
                                 "<worksheet><sheetData>" + sheets[i].second + "</sheetData></worksheet>");
        }
        entries.emplace_back("xl/workbook.xml",
                             R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" +
                                 list + "</sheets></workbook>");
        entries.emplace_back("xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>");
        // Cells with t="s" hold a zero-based index into this list: 0 gives Nombre and 1 gives
        // Edad.
        entries.emplace_back("xl/sharedStrings.xml", "<sst><si><t>Nombre</t></si><si><t>Edad</t></si></sst>");
        // A cell's s attribute indexes these formats from zero. With s="1" the cell takes the date
        // format, which is why 45123 previews as 2023-07-16 and not as a number.
        entries.emplace_back("xl/styles.xml", R"(<styleSheet><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)");
        return write_zip(name, entries);
    }
};

TEST(CellPreviewText, NumbersTextsAndTheOtherKinds) {
    struct Case {
        CellValue cell;
        std::string text;
    };
    // Whole doubles print without decimals, even 1e20. Fractions get two decimals from 0.01 up to
    // below a million, and scientific form outside that: 999999.99 stays as it is, 1000000.5
    // becomes 1.00e6. Text of 50 bytes is kept, while 51 is cut to 47 plus three dots. In the ñ
    // case the cut at byte 47 would split a two-byte letter, so it falls back to 46. A date serial
    // shows its time only when it has a fraction.
    const std::vector<Case> cases = {
        {std::int64_t{-42}, "-42"},
        {3.0, "3"},
        {1200000.0, "1200000"},
        {1e20, "100000000000000000000"},
        {3.14159, "3.14"},
        {2.5, "2.50"},
        {-2.5, "-2.50"},
        {0.01, "0.01"},
        {999999.99, "999999.99"},
        {0.005, "5.00e-3"},
        {0.001234, "1.23e-3"},
        {1234567.5, "1.23e6"},
        {1000000.5, "1.00e6"},
        {-0.001234, "-1.23e-3"},
        {true, "✓"},
        {false, "✗"},
        {std::string(50, 'a'), std::string(50, 'a')},
        {std::string(51, 'a'), std::string(47, 'a') + "..."},
        {std::string(46, 'a') + "ñb" + std::string(10, 'c'), std::string(46, 'a') + "..."},
        {lumora::extract::CellDateSerial{45123.5}, "2023-07-16 12:00:00"},
        {lumora::extract::CellDateSerial{45292}, "2024-01-01"},
        {lumora::extract::CellIsoDateTime{"2024-05-01T10:00:00"}, "2024-05-01"},
        {lumora::extract::CellIsoDuration{"PT1H30M"}, "PT1H30M"},
        {lumora::extract::CellError{"#DIV/0!"}, "#ERROR"},
        {lumora::extract::CellEmpty{}, ""},
    };
    // The expected text doubles as the failure message, to tell which case broke.
    for (const auto& c : cases) EXPECT_EQ(lumora::files::cell_preview_text(c.cell), c.text) << c.text;
}

TEST_F(FilePreviewCommandsTest, TheSpreadsheetPreviewShowsTheUsedRangeOfTheFirstSheets) {
    // The used cells start at B2; the header row is row 2.
    const std::string people = R"(<row r="2"><c r="B2" t="s"><v>0</v></c><c r="C2" t="s"><v>1</v></c></row>)"
                               R"(<row r="3"><c r="B3" t="inlineStr"><is><t>Ana</t></is></c><c r="C3"><v>30</v></c></row>)"
                               R"(<row r="4"><c r="B4" t="b"><v>1</v></c><c r="C4" s="1"><v>45123</v></c>)"
                               R"(<c r="D4" t="e"><v>#N/A</v></c></row>)";
    const auto book = workbook("Libro.XLSX", {{"Personas", people}, {"Vacía", ""}, {"Tercera", R"(<row r="1"><c r="A1"><v>1.5</v></c></row>)"}});
    // Two of the three sheets are requested, so the list stops at Vacía while total_sheets still
    // reports 3.
    const auto preview = value("get_excel_preview", {{"file_path", book.native()}, {"max_rows", 8}, {"max_cols", 6}, {"max_sheets", 2}});
    // Comparing the dump fixes key order as well as values. The range is B2 to D4: total_rows is 3
    // because it includes the header row, and the lone error in D4 widens the range to three
    // columns, which pads the header with an empty string.
    EXPECT_EQ(preview.dump(),
              R"({"sheets":[{"name":"Personas","headers":["Nombre","Edad",""],"rows":[["Ana","30",""],["✓","2023-07-16","#ERROR"]],)"
              R"("total_rows":3,"total_cols":3},{"name":"Vacía","headers":[],"rows":[],"total_rows":0,"total_cols":0}],)"
              R"("total_sheets":3,"file_name":"Libro.XLSX"})");
    // Defaults and zero limits.
    const auto narrow = value("get_excel_preview", {{"file_path", book.native()}, {"max_cols", 0}, {"max_sheets", 1}});
    // A zero column limit empties each row but keeps the row itself, and total_cols still gives
    // the full width. Both data rows appear although max_rows was omitted.
    EXPECT_EQ(narrow.at("sheets")[0].at("rows").dump(), "[[],[]]");
    EXPECT_EQ(narrow.at("sheets")[0].at("total_cols"), 3);

    // An OpenDocument spreadsheet, repeated cells included.
    const auto ods = write_zip("datos.ods", {{"content.xml",
        R"(<office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body><office:spreadsheet>)"
        R"(<table:table table:name="Hoja1"><table:table-row><table:table-cell office:value-type="string"><text:p>a</text:p></table:table-cell>)"
        R"(<table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="0.5"/></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
        R"(</table:table></office:spreadsheet></office:body></office:document-content>)"}});
    EXPECT_EQ(value("get_excel_preview", {{"file_path", ods.native()}}).at("sheets").dump(),
              R"([{"name":"Hoja1","headers":["a","0.50","0.50"],"rows":[],"total_rows":1,"total_cols":3}])");

    const auto text = write_file("notas.txt", "hola");
    EXPECT_EQ(error("get_excel_preview", {{"file_path", text.native()}}), "Failed to open Excel file: Cannot detect file format");
    // A zipped workbook under the .xls extension has to be reported as an open failure. Only the
    // prefix is compared, leaving the reader's own wording free.
    const auto disguised = std::filesystem::copy_file(book, files_dir / "data.xls");
    (void)disguised;
    EXPECT_TRUE(error("get_excel_preview", {{"file_path", (files_dir / "data.xls").native()}}).starts_with("Failed to open Excel file: "));
    // This command takes file_path, so the camel-case key counts as a missing argument;
    // debug_pdf_extraction below does take filePath.
    EXPECT_TRUE(error("get_excel_preview", {{"filePath", book.native()}}).starts_with("invalid args `file_path`"));
}

TEST_F(FilePreviewCommandsTest, DocumentPreviewAndSlideTitlesComeFromTheExtraction) {
    const std::string long_line(150, 'x');
    // A blank first line, padding, a CRLF ending and a 150-character line exercise the title
    // extraction with untidy input.
    const auto notes = write_file("Informe.MD", "\n  Primera línea  \r\nresto\n" + long_line + "\n");
    const auto preview = value("get_document_preview", {{"file_path", notes.native()}});
    EXPECT_EQ(preview.at("format"), "MD");
    EXPECT_NE(preview.at("content").get<std::string>().find("Primera línea"), std::string::npos);
    const auto titles = value("get_powerpoint_slide_titles", {{"file_path", notes.native()}});
    // ASSERT ends the test here when the list is empty, since the next line reads element 0.
    ASSERT_FALSE(titles.empty());
    // size() counts bytes, so this bound is at least as strict as 100 characters.
    EXPECT_TRUE(titles[0].get<std::string>().size() <= 100);
    EXPECT_EQ(value("get_document_preview", {{"file_path", write_file("sin_extension", "x").native()}}).at("format"), "unknown");
    EXPECT_TRUE(error("get_document_preview", {{"file_path", (files_dir / "falta.docx").native()}})
                    .starts_with("Failed to extract document preview: "));
}

TEST_F(FilePreviewCommandsTest, ExtractionDiagnosticsMeasureTheText) {
    // A missing file is an ordinary answer here, with the problem in its error field, whereas the
    // preview commands fail outright.
    const auto missing = value("debug_pdf_extraction", {{"filePath", (files_dir / "falta.pdf").native()}});
    EXPECT_EQ(missing.at("file_exists"), false);
    EXPECT_EQ(missing.at("error"), "File does not exist");
    EXPECT_EQ(missing.at("content_lines"), 0);
    const auto text = write_file("hola.txt", "Hola 😀\n");
    const auto info = value("debug_pdf_extraction", {{"filePath", text.native()}});
    // Bytes, not characters: four letters, a space, four bytes for the emoji and the newline make
    // 10.
    EXPECT_EQ(info.at("file_size"), 10);
    EXPECT_EQ(info.at("error"), nullptr);
    EXPECT_NE(info.at("method"), "");
    const std::string first = info.at("first_500_chars").get<std::string>();
    EXPECT_NE(first.find("Hola 😀"), std::string::npos);
    // One group of at least four lower-case hex digits per character of the first 50.
    std::string expected;
    // The expected hex is derived from the text the command returned, not from the file, so it
    // holds even if extraction alters whitespace. This view points into first, which must outlive
    // the loop.
    std::string_view rest = first;
    for (int i = 0; i < 50 && !rest.empty(); ++i) {
        const auto decoded = core::decode_utf8(rest);
        // Four digits is a minimum: H gives 0048, while the emoji gives the single five-digit
        // group 1f600 rather than a surrogate pair. The separator is skipped while expected is
        // empty, so there is no leading space.
        expected += fmt::format("{}{:04x}", expected.empty() ? "" : " ", static_cast<std::uint32_t>(decoded.code_point));
        rest.remove_prefix(decoded.length);
    }
    EXPECT_EQ(info.at("first_500_chars_hex"), expected);
}

}  // namespace
}  // namespace commands_test
